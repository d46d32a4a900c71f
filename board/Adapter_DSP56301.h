#pragma once
// The board object of a DSP56301 PCI board: reference-counted open and close
// of its device, the host-interface registers mapped through the driver, word
// and block transfers, the board locks, the DSP command exchanges and the
// revision and kernel-register helpers. Every operation answers 6 for a board
// whose device is closed.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "board/ADAPTER.h"
#include "board/SETTINGS.h"

// Host-interface register offsets in the mapped window.
inline constexpr int32_t kOffsetHCTR = 0x10;
inline constexpr int32_t kOffsetHSTR = 0x14;
inline constexpr int32_t kOffsetHCVR = 0x18;
inline constexpr int32_t kOffsetHDATA = 0x1C;  // HTXR when written, HRXS when read

// HCTR bits.
inline constexpr uint32_t HardwareLockBit = 0x4000;
inline constexpr uint32_t KernelLoadedBit = 0x8000;
// HSTR bits.
inline constexpr uint32_t kHstrTransmitEmpty = 0x1;  // every word written has been taken
inline constexpr uint32_t kHstrTransmitReady = 0x2;  // the host may write a word
inline constexpr uint32_t kHstrReceiveReady = 0x4;   // a word from the DSP waits

// Result codes of the board object's operations.
inline constexpr int32_t kBoardOk = 0;
inline constexpr int32_t kBoardRefused = 5;        // a lock was taken, or a lock step failed
inline constexpr int32_t kBoardClosed = 6;         // device closed, registers not mapped, request refused
inline constexpr int32_t kBoardStepFailed = 12;    // a step of a command exchange failed
inline constexpr int32_t kBoardWriteRefused = 29;  // the DSP answered a register write with a word other than 0
inline constexpr int32_t kBoardBadArgument = 87;
inline constexpr int32_t kBoardTimeout = 1460;     // a wait of a host-interface primitive ran out

// The driver's interface version that the board layer works with, whatever
// the driver reports.
inline constexpr uint32_t kFixedDriverVersion = 0x40001;

// Limits of the host-interface waits, in seconds.
inline constexpr uint32_t kReadWaitSeconds = 2;
inline constexpr uint32_t kWriteWaitSeconds = 3;
inline constexpr uint32_t kCommandWaitSeconds = 3;
inline constexpr uint32_t kIdleWaitSeconds = 3;
inline constexpr uint32_t kCloseLockWaitSeconds = 3;
// Words FlushReceive drops at most, and words WriteBlock writes per pass at
// most: the depth of the host port's FIFOs.
inline constexpr uint32_t kFifoDepth = 6;

// Where the board's host-interface registers are: the window base that the
// map request delivered (0 = not mapped) and each register's address in it.
struct TRegisterMap {
  uint32_t WindowBase;
  uint32_t HCTR;
  uint32_t HSTR;
  uint32_t HCVR;
  uint32_t HTXR;
  uint32_t HRXS;
  // The window the bus resolved WindowBase to, kept so that no access has to
  // look it up again.
  platform::RegisterWindow* Window;
};

// The exception family of the board layer. Nothing in the layer raises it
// itself; FreeAllBoards reports one raised while it frees a board object.
class EBoardError : public std::runtime_error {
 public:
  EBoardError(const std::string& Message, int32_t HelpContext)
      : std::runtime_error(Message), HelpContext(HelpContext) {}
  int32_t HelpContext;
};

class TDSP56301_PCIAdapter : public TAdapter {
 public:
  // Create: a closed object with a zero register map.
  TDSP56301_PCIAdapter();
  // Runs Destroy.
  ~TDSP56301_PCIAdapter() override;

  // --- open and close -----------------------------------------------------
  // 0 open (or one more reference), 6 failed.
  int32_t Open(int32_t Index);
  // Always 0: drops one reference, the last one closes the device.
  int32_t Close();
  // 0, 6 (closed or refused), 87 (no map).
  int32_t MapRegisters(TRegisterMap* Map);
  int32_t UnmapRegisters(TRegisterMap* Map);
  // Closes the device if it is open, whatever OpenCount says. The destructor
  // runs it; calling it first lets a failure surface as an exception.
  void Destroy();
  bool IsHandleOpen() const { return DeviceHandle != kClosedDeviceHandle; }
  // A refused driver request that closes the device zeroes the register
  // map too: the window the bus handed out goes with the device.
  void CloseOnError() override;

  // --- host-interface registers and transfers -----------------------------
  // 0x10, 0x14, 0x18: the register; 0x1C: one word from HRXS, sign-extended
  // from bit 23. Other offsets: Value 0 and 87.
  int32_t ReadHostRegister(int32_t Offset, int32_t& Value);
  int32_t WriteHostRegister(int32_t Offset, int32_t Value);
  int32_t ReadHSTR(int32_t& Value);
  int32_t ReadHCVR(int32_t& Value);
  int32_t WriteHCVR(int32_t Value);
  // Waits until the DSP took the pending host command: 0, 1460, or the
  // read's code.
  int32_t WaitHostCommandDone(uint32_t Seconds);
  // Transfer format codes 1..3 (transmit) and 1..4 (receive); 87 otherwise.
  int32_t SetTransmitFormat(int32_t Code);
  int32_t SetReceiveFormat(int32_t Code);
  int32_t SendHostCommand(int32_t Vector);
  int32_t ResetDSP();
  int32_t SendHostCommandWithWord(int32_t Vector, int32_t Word);
  // Drops up to six waiting words: 0, 12, 6.
  int32_t FlushReceive();
  // Wait until HSTR bit 2 (or every bit of Mask) is set; Status holds the
  // last HSTR read; 0 Seconds means no limit.
  int32_t WaitReceiveData(int32_t& Status, uint32_t Seconds);
  int32_t WaitStatus(int32_t& Status, int32_t Mask, uint32_t Seconds);
  // Waits up to WaitSeconds for a word. With 0 it takes only a word that
  // waits already: 0, or the code of a read whose wait ran out (1460) when
  // none is there.
  int32_t ReadWord(int32_t& Word, uint32_t WaitSeconds = kReadWaitSeconds);
  int32_t WriteWord(int32_t Word);
  int32_t ReadBlock(int32_t* Buffer, uint32_t Count);
  int32_t WriteBlock(const int32_t* Buffer, uint32_t Count);
  // One trace line with HCTR, HSTR and HCVR.
  void InterfaceState();
  // A command was given up while the DSP may still answer it: until that
  // late answer has been dropped, every host command first empties the
  // receive path, so the stale word is never read as the next answer.
  void ExpectLateAnswer() { LateAnswerPossible = true; }

  // --- locks and the kernel-loaded flag -----------------------------------
  int32_t HardwareLock();
  int32_t HardwareUnLock();
  bool IsHardwareLocked();
  int32_t SetKernelLoadedFlag();
  int32_t ClearKernelLoadedFlag();
  bool IsKernelLoaded();
  // The in-process flag: taking it never waits (false = busy).
  bool TakeSoftwareLock();
  void ReleaseSoftwareLock();

  // --- while no kernel runs -----------------------------------------------
  // This process reset the board's DSP and no download has started a kernel
  // since: the DSP runs its boot ROM, the bootstrap program or what a broken
  // download left of it, and every command that only a kernel answers would
  // wait out its whole limit for nothing. While the mark is set, the
  // exchanges give such a command at once the result its limit would have
  // given: 12 with the failure trace, nothing sent. The bootstrap's own
  // commands (flash read, kernel block) go to the board as always. The boot
  // sets the mark, a download that starts the kernel clears it, and so does
  // a new open of the device, since while it was closed another process may
  // have brought the board up. A download that fails without a boot before
  // it leaves it as it was: the kernel that ran may still run.
  void SetKernelMissing(bool Missing) { KernelMissingMark = Missing; }
  bool KernelMissing() const { return KernelMissingMark; }
  // The mark is set and the command of this vector is one only a kernel
  // answers.
  bool WaitsForMissingKernel(int32_t InterruptVector) const;

  // --- DSP command exchanges ----------------------------------------------
  // The standard exchange, locked, with local answers.
  int32_t C0(int32_t InterruptVector, int32_t InterruptCommand, const int32_t* OutData,
             uint32_t CommandOutLength, int32_t* InData, uint32_t CommandInLength);
  // Count-prefixed answer: Count is the capacity of InData on entry and the
  // number of words the DSP announced on success.
  int32_t C1(int32_t InterruptVector, int32_t InterruptCommand, const int32_t* OutData,
             uint32_t CommandOutLength, int32_t* InData, int32_t& Count);
  // Block exchange: the DSP announces n, the host sends OutData (OutData[0]
  // = m), the DSP sends n x m words. Count: capacity on entry, n once read.
  int32_t C2(int32_t InterruptVector, int32_t InterruptCommand, const int32_t* OutData,
             uint32_t CommandOutLength, int32_t* InData, int32_t& Count);
  // The unlocked core of C0 and C1.
  int32_t Exchange(int32_t InterruptVector, int32_t InterruptCommand, const int32_t* OutData,
                   uint32_t CommandOutLength, int32_t* InData, uint32_t CommandInLength);

  // --- revision and kernel registers --------------------------------------
  int32_t GetRevision(uint32_t& Revision, int32_t& Revision2, int32_t& Generation);
  int32_t ReadRegister(int32_t N, int32_t& Value);
  int32_t WriteRegister(int32_t N, int32_t Value);
  int32_t ClearRegisterBit(int32_t N, int32_t Bit);
  int32_t SetRegisterBit(int32_t N, int32_t Bit);

  // --- fields -------------------------------------------------------------
  TRegisterMap Map = {};
  uint32_t DriverVersion = 0;
  uint8_t TransferError = 0;
  int32_t LastHostCommand = 0;

 private:
  bool Mapped() const { return Map.WindowBase != 0 && Map.Window != nullptr; }
  uint32_t RawRead(int32_t offset) { return Map.Window->read(static_cast<uint32_t>(offset)); }
  void RawWrite(int32_t offset, uint32_t value) {
    Map.Window->write(static_cast<uint32_t>(offset), value);
  }
  std::string Prefix() const;
  TBoardSettings* Settings();
  // Reads Announced words: the first min(Announced, Capacity) into InData,
  // the rest word by word into nowhere. The step's code, 0 when all came.
  int32_t ReadAnswer(int32_t* InData, uint64_t Announced, uint64_t Capacity);
  int32_t ExchangeCore(int32_t InterruptVector, int32_t InterruptCommand, const int32_t* OutData,
                       uint32_t CommandOutLength, int32_t* InData, int64_t Announced,
                       uint64_t Capacity);
  void IdleWait();
  void TraceExchangeFailure(const std::string& Head, int32_t InterruptVector,
                            int32_t InterruptCommand, uint32_t CommandOutLength,
                            uint32_t CommandInLength);
  int32_t LockFailure(const char* What, int32_t Result);
  int32_t ChangeKernelLoadedFlag(bool Set);
  // Writes HCTR and reads it back: true when both accesses worked and the
  // bits of Mask read as written.
  bool WriteHctrChecked(int32_t Value, int32_t Mask);
  // Sets one HCTR format field (two bits at Shift) to Bits, -1 for a
  // refused code: 0, 6, 87.
  int32_t SetFormat(int32_t Bits, int32_t Shift);
  // What a bit already as wanted does: the lock refuses, the unlock is done
  // without a write, the kernel-loaded flag is written anyway.
  enum class HctrBitRule { RefuseIfAlready, DoneIfAlready, WriteAlways };
  // The read-modify-write of one HCTR bit with its read-back, while the
  // caller holds the in-process flag: 0 or 5.
  int32_t ChangeHctrBit(uint32_t Bit, bool Set, HctrBitRule Rule);
  // The read-modify-write of one kernel register bit with its read-back.
  int32_t ChangeRegisterBit(int32_t N, int32_t Bit, bool Set);
  void DropLateAnswer(int32_t Vector);

  bool LateAnswerPossible = false;
  bool KernelMissingMark = false;
};

// The board table: each board's object from its first open until shut-down.
extern std::unique_ptr<TDSP56301_PCIAdapter> AdapterTable[kBoardSlots];

// The board's object, or nullptr for an index outside the table or a board
// never opened: a caller that may be given either fails without touching an
// object that is not there.
TDSP56301_PCIAdapter* BoardObject(int32_t Board);

// Closes every board object as often as it is open, destroys it and empties
// its entry. Always 0.
int32_t FreeAllBoards();

// Back to the start state: every board object destroyed (an open device is
// closed on the way), the table empty.
void ResetAdapterTable();
