#pragma once
// A behavioural model of one board as its host sees it: the host-interface
// registers of the DSP56301, the DSP's programs (boot ROM, bootstrap program,
// kernel) and the board's memory. The host reaches it only through its
// register window, as it would a real board.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeviceBus.h"
#include "SimProfiles.h"

namespace sim {

// Host-interface offsets and bits as the host sees them.
inline constexpr uint32_t kHCTR = 0x10;
inline constexpr uint32_t kHSTR = 0x14;
inline constexpr uint32_t kHCVR = 0x18;
inline constexpr uint32_t kHDATA = 0x1C;  // HTXR when written, HRXS when read
inline constexpr uint32_t kHstrTransmitEmpty = 0x1;  // every word written was taken
inline constexpr uint32_t kHstrTransmitReady = 0x2;  // the host may write a word
inline constexpr uint32_t kHstrReceiveReady = 0x4;   // a word waits to be read
inline constexpr uint32_t kHctrLockBit = 0x4000;
inline constexpr uint32_t kHctrKernelBit = 0x8000;

enum class DspProgram {
  BootRom,    // after reset: takes count, address and program words
  NoProgram,  // a program was loaded that answers nothing
  Bootstrap,  // the built-in bootstrap program: flash read and kernel blocks
  Kernel,     // the DSP kernel: the whole command table
};

// Fault switches, set per test; all off by default.
struct Faults {
  bool NeverTakesCommand = false;   // HCVR bit 0 stays set, nothing is run
  int StopAfterWords = -1;          // after this many more answer words the DSP falls silent
  int32_t ExtraAnnounced = 0;       // counted answers announce this many words more than exist
  uint32_t HctrForgetMask = 0;      // HCTR bits that do not keep a written 1
  uint32_t HctrStuckMask = 0;       // HCTR bits that read 1 whatever was written
  uint32_t HstrForceClear = 0;      // HSTR bits that always read 0
  int32_t RegisterWriteAnswer = 0;  // answer word of a register write (0 = written)
  bool OpenRefused = false;         // another process holds the device
  bool MapDeliversBaseZero = false;
  // Driver requests that fail: request code -> last-error code. When
  // FailOnlyInputSize is not 0, only a request with that input size fails.
  std::map<uint32_t, uint32_t> FailRequest;
  uint32_t FailOnlyInputSize = 0;
};

// Slow mode: the DSP takes a command or a data word only this many
// microseconds after it arrived, so host code that writes without looking at
// the status is caught as a protocol violation.
struct Timing {
  uint64_t TakeDelayMicros = 0;
};

struct Access {
  bool Write;
  uint32_t Offset;
  uint32_t Value;
};

class SimBoard : public platform::RegisterWindow {
 public:
  explicit SimBoard(BoardProfile profile, size_t fifoDepth = 6);
  ~SimBoard() override;

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  const BoardProfile& Profile() const { return profile_; }
  Faults& Fault() { return faults_; }
  Timing& Time() { return timing_; }

  // Puts the DSP straight into the running kernel, as a finished bring-up
  // would leave it (the kernel-running bit is not touched).
  void EnterKernel();
  DspProgram Program() const { return program_; }

  // What a holder outside this process does to the board's HCTR.
  uint32_t Hctr() const { return hctr_; }
  void SetHctr(uint32_t value) { hctr_ = value; }

  // The DSP puts words into its receive path, as a program would.
  void DspSends(const std::vector<int32_t>& words);
  size_t WordsWaitingForHost() const { return toHost_.size(); }
  // Words the host wrote that no DSP program has taken yet.
  size_t WordsWaitingForDsp() const { return toDsp_.size(); }

  // Kernel register file (256 registers of 24 bits).
  int32_t Register(int n) const;
  void SetRegister(int n, int32_t value);

  // Protocol violations: a data read with nothing to read, a data write while
  // the host may not write, a command while the previous one is pending.
  int Violations() const { return static_cast<int>(violations_.size()); }
  const std::vector<std::string>& ViolationLog() const { return violations_; }

  // Every register access, when logging is on.
  void LogAccesses(bool on) { logging_ = on; }
  const std::vector<Access>& AccessLog() const { return log_; }
  void ClearAccessLog() { log_.clear(); }
  uint64_t AccessCount() const { return accesses_; }
  // The commands the DSP took, in order (vector as written to HCVR, decoded).
  const std::vector<int32_t>& CommandsTaken() const { return commandsTaken_; }

  // Driver-side state kept by the bus.
  bool Held() const { return held_; }
  void SetHeld(bool held) { held_ = held; }

 private:
  struct Command;  // the command the DSP works on
  void Step();
  void TakeCommand(uint32_t hcvr);
  void TakeWord(int32_t word);
  void Answer(int32_t word);
  void Violation(const std::string& what);
  uint32_t ComputeHstr();
  uint32_t EncodeForHost(int32_t word) const;
  int32_t DecodeFromHost(uint32_t value) const;
  void KernelCommand(Command& c);
  void ResetToBootRom();

  BoardProfile profile_;
  size_t fifoDepth_;
  Faults faults_;
  Timing timing_;
  DspProgram program_ = DspProgram::BootRom;
  uint32_t hctr_ = 0;
  uint32_t hcvr_ = 0;
  uint64_t hcvrWrittenAt_ = 0;
  struct Pending {
    int32_t word;
    uint64_t at;
  };
  std::deque<Pending> toDsp_;
  std::deque<int32_t> toHost_;
  std::unique_ptr<Command> command_;
  std::vector<int32_t> bootWords_;
  std::vector<int32_t> registers_;
  int answeredSinceFault_ = 0;
  std::vector<std::string> violations_;
  bool logging_ = false;
  std::vector<Access> log_;
  uint64_t accesses_ = 0;
  std::vector<int32_t> commandsTaken_;
  bool held_ = false;
};

}  // namespace sim
