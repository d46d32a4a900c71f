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

#include "platform/DeviceBus.h"
#include "sim/SimProfiles.h"
#include "sim/SimProtocol.h"

namespace sim {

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
  int32_t ExtraAnnounced = 0;       // counted answers announce and send this many words more
  uint32_t HctrForgetMask = 0;      // HCTR bits that do not keep a written 1
  uint32_t HctrStuckMask = 0;       // HCTR bits that read 1 whatever was written
  uint32_t HstrForceClear = 0;      // HSTR bits that always read 0
  int32_t RegisterWriteAnswer = 0;  // answer word of a register write (0 = written)
  int WrongChecksums = 0;           // kernel blocks answered with a wrong checksum: count, -1 always
  bool FlashWriteNeverAnswered = false;
  bool FlashReadFails = false;      // the flash read answers nothing
  bool OpenRefused = false;         // another process holds the device
  bool MapDeliversBaseZero = false;
  bool PortReadNeverAnswered = false;  // the port read (107) gets no answer
  // Driver requests that fail: request code -> last-error code. When
  // FailOnlyInputSize is not 0, only a request with that input size fails.
  std::map<uint32_t, uint32_t> FailRequest;
  uint32_t FailOnlyInputSize = 0;
  // Block acquisition.
  bool ADStatusNeverAnswered = false;  // the status command (80) gets no answer
  int32_t ADStatusBits = 0;            // ORed into the status word (80)
  bool ADStartRefused = false;         // 116/4 answers 1
  int32_t InitBurstSecondWord = 0;     // second answer word of InitBurst (115/4)
  int32_t ADWordsPerScanExtra = 0;     // block data (81) announces and sends this many words a scan more
};

// Slow mode: the DSP takes a command or a data word only this many
// microseconds after it arrived, so host code that writes without looking at
// the status is caught as a protocol violation.
struct Timing {
  uint64_t TakeDelayMicros = 0;      // commands and data words
  uint64_t WordDelayMicros = 0;      // data words only, on top
};

struct Access {
  bool Write;
  uint32_t Offset;
  uint32_t Value;
};

class SimSignals;
class SimAcquisition;
class SimCounters;

class SimBoard : public platform::RegisterWindow {
 public:
  // The command a DSP program works on: its vector, the data words it took
  // so far, and whether it is finished.
  struct Command {
    int32_t Vector = 0;
    std::vector<int32_t> In;
    bool Done = false;
  };

  explicit SimBoard(BoardProfile profile, size_t fifoDepth = 6);
  ~SimBoard() override;

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  const BoardProfile& Profile() const { return profile_; }
  // What the board is, from its profile: the model code of register 0, the
  // two-unit family (model codes 42 and 74), and whether its counter entries
  // and counter values take two words (TwoSlot in SimProfiles.h).
  int32_t ModelCode() const { return profile_.Register0 & 0x7F; }
  bool TwoUnitModel() const { return ModelCode() == 42 || ModelCode() == 74; }
  bool TwoSlot() const { return IsTwoSlot(profile_); }
  Faults& Fault() { return faults_; }
  Timing& Time() { return timing_; }

  // Puts the DSP straight into the running kernel, as a finished bring-up
  // would leave it (the kernel-running bit is not touched).
  void EnterKernel();
  DspProgram Program() const { return program_; }
  // Restores the program a board was left running (state kept between runs).
  void RestoreProgram(DspProgram program);

  // What a holder outside this process does to the board's HCTR.
  uint32_t Hctr() const { return hctr_; }
  void SetHctr(uint32_t value) { hctr_ = value; }

  // The DSP puts words into its receive path, as a program would.
  void DspSends(const std::vector<int32_t>& words);
  size_t WordsWaitingForHost() const { return toHost_.size(); }
  // Words the host wrote that no DSP program has taken yet.
  size_t WordsWaitingForDsp() const { return toDsp_.size(); }

  // The board's flash, P:0xD00000..0xD0FFFF, one byte per word; the
  // information block lies at 0xD01000.
  std::vector<uint8_t>& Flash() { return flash_; }
  // Stores a flash byte the DSP was told to write, where it outlives the
  // program (the bus keeps the flash on disk): false when it cannot be kept,
  // and the flash is then as it was. Without one the byte lives in memory.
  void OnFlashWrite(std::function<bool(size_t at, uint8_t value)> f) { onFlashWrite_ = std::move(f); }
  // What the kernel has received of the board's set-up.
  const std::vector<int32_t>& MemoryMap() const { return memoryMap_; }
  const std::vector<int32_t>& ConfigTable() const { return configTable_; }
  int KernelBlocksLoaded() const { return kernelBlocks_; }
  int32_t KernelStartAddress() const { return kernelStart_; }
  // Microseconds the DSP needs to store a flash byte before it answers.
  uint64_t FlashWriteMicros = 20000;

  // The kernel's areas: analogue and digital lines, acquisition, counters.
  SimSignals& Signals() { return *signals_; }
  SimAcquisition& Acquisition() { return *acquisition_; }
  SimCounters& Counters() { return *counters_; }

  // One answer word into the receive path (subject to StopAfterWords), and
  // one the DSP delivers only after a delay.
  void Answer(int32_t word);
  void AnswerLater(int32_t word, uint64_t delayMicros);
  // The board's time, from the clock, in microseconds.
  uint64_t NowMicros() const;

  // Kernel register file (256 registers of 24 bits).
  int32_t Register(int n) const;
  void SetRegister(int n, int32_t value);

  // Protocol violations: a data read with nothing to read, a data write while
  // the host may not write, a command while the previous one is pending, and
  // the kernel's own (SimAcquisition): a host that asks for scans not yet
  // sampled, or sends a counter entry of a two-slot board only once.
  void Violation(const std::string& what);
  int Violations() const { return static_cast<int>(violations_.size()); }
  const std::vector<std::string>& ViolationLog() const { return violations_; }

  // Every register access, when logging is on.
  void LogAccesses(bool on) { logging_ = on; }
  const std::vector<Access>& AccessLog() const { return log_; }
  void ClearAccessLog() { log_.clear(); }
  uint64_t AccessCount() const { return accesses_; }
  // The commands the DSP took, in order (vector as written to HCVR, decoded).
  const std::vector<int32_t>& CommandsTaken() const { return commandsTaken_; }

  // Driver-side state kept by the bus: how many handles of this process
  // have the board open.
  int Holders() const { return holders_; }
  void SetHolders(int holders) { holders_ = holders; }

 private:
  void Step();
  void TakeCommand(uint32_t hcvr);
  void TakeWord(int32_t word);
  uint32_t ComputeHstr();
  uint32_t EncodeForHost(int32_t word) const;
  int32_t DecodeFromHost(uint32_t value) const;
  void KernelCommand(Command& c);
  void BootstrapCommand(Command& c);
  void FlashRead(Command& c);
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
  std::deque<Pending> later_;  // answers the DSP is still working on
  std::vector<uint8_t> flash_;
  std::unique_ptr<SimSignals> signals_;
  std::unique_ptr<SimAcquisition> acquisition_;
  std::unique_ptr<SimCounters> counters_;
  std::function<bool(size_t, uint8_t)> onFlashWrite_;
  std::vector<int32_t> memoryMap_;
  std::vector<int32_t> configTable_;
  int kernelBlocks_ = 0;
  int32_t kernelStart_ = 0;
  std::unique_ptr<Command> command_;
  std::vector<int32_t> bootWords_;
  std::vector<int32_t> registers_;
  std::vector<std::string> violations_;
  bool logging_ = false;
  std::vector<Access> log_;
  uint64_t accesses_ = 0;
  std::vector<int32_t> commandsTaken_;
  int holders_ = 0;
};

}  // namespace sim
