#include "board/Adapter_DSP56301.h"

#include <algorithm>

#include "board/DSPCommands.h"
#include "board/FlashCache.h"
#include "board/TRACE.h"
#include "platform/Clock.h"

// Owns the board objects; an empty slot is a null pointer, so code that walks the table has to
// test for it.
std::unique_ptr<TDSP56301_PCIAdapter> AdapterTable[kBoardSlots];

TDSP56301_PCIAdapter* BoardObject(int32_t Board) {
  return Board >= 0 && Board < kBoardSlots ? AdapterTable[Board].get() : nullptr;
}

namespace {

// A DSP word arrives in bits 0-23; bit 23 is its sign.
int32_t SignExtend24(uint32_t value) { return static_cast<int32_t>(value << 8) >> 8; }

// The waits note the tick count at their start and give up once it has moved
// on by more than their limit. Counting the distance rather than comparing
// against start + limit keeps a wait correct across the tick count's wrap.
bool LimitPassed(uint32_t start, uint32_t seconds) {
  // Unsigned subtraction gives the right distance across the wrap: a start of 0xFFFFFFF0 and a
  // present count of 0x10 give 0x20, that is 32 ms.
  const uint32_t elapsed = platform::GetTickCount() - start;
  // The product is formed in 64 bits so that a large number of seconds cannot overflow. The
  // comparison is strict: with a limit of 1 second, 1000 ms has not passed yet and 1001 ms has.
  return uint64_t{elapsed} > uint64_t{seconds} * 1000;
}

// HCVR value of a host command: bit 0 marks it pending, bits 1-7 carry the
// vector's low seven bits, bit 15 (kept from the vector) makes it
// non-maskable.
uint32_t EncodeHostCommand(int32_t vector) {
  // Example: vector 0x8073 keeps 0x8000, its low seven bits 0x73 move up to 0xE6, and the pending
  // bit makes the result 0x80E7.
  const auto v = static_cast<uint32_t>(vector);
  return (v & 0xFF00) | ((v & 0x7F) << 1) | 1;
}

std::string Decimal(int64_t value) { return std::to_string(value); }

}  // namespace

// --- creation and destruction ----------------------------------------------

TDSP56301_PCIAdapter::TDSP56301_PCIAdapter() {
  // Open takes any other handle value to mean that a device is already there, so a new board has
  // to start with the closed value and an empty map.
  DeviceHandle = kClosedDeviceHandle;
  Map = {};
  InterfaceGuid = platform::kBoardInterfaceClass;
}

TDSP56301_PCIAdapter::~TDSP56301_PCIAdapter() {
  // A destructor must not throw; FreeAllBoards runs Destroy beforehand so
  // that a failure there is seen.
  try {
    // This has to happen here and not in the base class: TAdapter's destructor drops the bus
    // pointer without closing the handle, and by then the register map of this class is gone.
    Destroy();
  } catch (...) {
  }
}

void TDSP56301_PCIAdapter::Destroy() {
  if (IsHandleOpen()) {
    // Close only lowers the count while more than one reference is left. Forcing the count to 1
    // makes this single call reach the real closing, however many opens are outstanding.
    OpenCount = 1;
    Close();
  }
}

std::string TDSP56301_PCIAdapter::Prefix() const { return BoardPrefix(BoardIndex); }

TBoardSettings* TDSP56301_PCIAdapter::Settings() {
  // BoardIndex comes from the last Open that obtained a handle, and it may lie outside the
  // settings table. Callers have to be ready for nullptr.
  if (BoardIndex < 0 || BoardIndex >= kBoardCount) return nullptr;
  return &BoardSettings[BoardIndex];
}

// --- open and close ----------------------------------------------------------

int32_t TDSP56301_PCIAdapter::Open(int32_t Index) {
  // A board that is already open gains a reference only. Index is not looked at here, so it cannot
  // move an open object to another board.
  if (IsHandleOpen()) {
    ++OpenCount;
    return kBoardOk;
  }
  OpenCount = 0;
  DeviceHandle = EnumerateAndOpen(InterfaceGuid, Index);
  // BoardIndex is still the former one when no device was found.
  if (DeviceHandle == kClosedDeviceHandle) return kBoardClosed;
  BoardIndex = Index;
  // DeviceControl refuses to work while OpenCount is below 1, so the count has to be set before
  // the first driver request.
  OpenCount = 1;
  DriverVersion = 0;
  KernelMissingMark = false;

  uint32_t version = 0;
  uint32_t returned = 0;
  // A refused version request does not end the open by itself. If its error made HandleIoError
  // close the device, MapRegisters below fails and Open returns kBoardClosed.
  if (DeviceControl(platform::IOCTL_DRIVER_VERSION, nullptr, 0, &version, sizeof version, returned)) {
    DriverVersion = version;
  }
  Trace(BoardPrefix(Index) + " open with device driver version " + Hex8(DriverVersion));
  // Everything from here on goes through the mapped registers, whatever the
  // driver calls itself.
  DriverVersion = kFixedDriverVersion;
  Trace(BoardPrefix(Index) + " open but use fixed " + Hex8(DriverVersion));

  Map = {};
  // Both tests are needed: MapRegisters also returns kBoardOk when the driver answers with a base
  // of zero, and then there is no window to work through.
  if (MapRegisters(&Map) != kBoardOk || !Mapped()) {
    Close();
    Map = {};
    return kBoardClosed;
  }
  // Possible only now that the window is mapped, because SetFormat refuses otherwise. Code 2
  // stands for the bits 01 in both fields, so HCTR bits 9..8 and 12..11 together hold 0x0900.
  SetTransmitFormat(2);
  SetReceiveFormat(2);
  // The flash is read afresh after every device open.
  if (Index >= 0 && Index < kBoardSlots) FlashCaches[Index].Valid = 0;
  // A lock left behind by any earlier holder (a process that died) is
  // cleared, and words left in the receive path are dropped.
  HardwareUnLock();
  FlushReceive();
  return kBoardOk;
}

int32_t TDSP56301_PCIAdapter::Close() {
  if (!IsHandleOpen()) return kBoardOk;
  // Every close waits while some holder has the board; a holder that died
  // must not hang the program, so the wait has a limit.
  const uint32_t start = platform::GetTickCount();
  // IsHardwareLocked also answers true while another thread has the in-process flag, so a register
  // step under way in this program is waited for as well.
  while (IsHardwareLocked()) {
    if (LimitPassed(start, kCloseLockWaitSeconds)) {
      Trace(Prefix() + " Close: hardware lock still set, closing anyway");
      break;
    }
    platform::Sleep(5);
  }
  // With other references left the device and its window stay as they are; only the last Close
  // goes on to release them.
  if (OpenCount > 1) {
    --OpenCount;
    return kBoardOk;
  }
  // The unmap is itself a driver request, so it has to come while the handle is open and OpenCount
  // is still at least 1.
  if (Map.WindowBase != 0) UnmapRegisters(&Map);
  // A refused unmap request can have closed the handle already.
  if (IsHandleOpen() && SetupApiLibrary != nullptr) SetupApiLibrary->CloseDevice(DeviceHandle);
  // The handle, count and map are reset together. A map that outlived the handle would leave
  // register addresses of a window that is no longer held.
  DeviceHandle = kClosedDeviceHandle;
  OpenCount = 0;
  Map = {};
  return kBoardOk;
}

// Reached from HandleIoError when a driver request failed with an error other than busy or invalid
// parameter. IsOpen is the same condition the base class tests before closing, so the map is
// emptied just when the handle is about to go.
void TDSP56301_PCIAdapter::CloseOnError() {
  // Zeroed before the notification runs, so that one that raises leaves no
  // window behind either.
  if (IsOpen()) Map = {};
  TAdapter::CloseOnError();
}

int32_t TDSP56301_PCIAdapter::MapRegisters(TRegisterMap* RegisterMap) {
  if (!IsHandleOpen()) return kBoardClosed;
  if (RegisterMap == nullptr) return kBoardBadArgument;
  // The driver gets room for three words, 12 bytes; only the first, the window base, is used.
  uint32_t out[3] = {0, 0, 0};
  uint32_t returned = 0;
  if (!DeviceControl(platform::IOCTL_MAP_REGISTERS, nullptr, 0, out, sizeof out, returned)) {
    return kBoardClosed;
  }
  // The register addresses are the base plus a fixed offset each. HTXR and HRXS share one address:
  // a write there hands a word to the DSP, a read takes one from it.
  const uint32_t base = out[0];
  RegisterMap->WindowBase = base;
  RegisterMap->HCTR = base + kOffsetHCTR;
  RegisterMap->HSTR = base + kOffsetHSTR;
  RegisterMap->HCVR = base + kOffsetHCVR;
  RegisterMap->HTXR = base + kOffsetHDATA;
  RegisterMap->HRXS = base + kOffsetHDATA;
  RegisterMap->Window =
      base != 0 && SetupApiLibrary != nullptr ? SetupApiLibrary->Window(base) : nullptr;
  return kBoardOk;
}

int32_t TDSP56301_PCIAdapter::UnmapRegisters(TRegisterMap* RegisterMap) {
  if (!IsHandleOpen()) return kBoardClosed;
  if (RegisterMap == nullptr) return kBoardBadArgument;
  // The long form is the base followed by a zero word, 8 bytes; the second try sends just the
  // first 4 of them.
  const uint32_t in[2] = {RegisterMap->WindowBase, 0};
  uint32_t returned = 0;
  // The second try depends on two habits of DeviceControl: an invalid-parameter error leaves the
  // device open, and the error code is put back after the error handling, so GetLastError still
  // tells why the first form was refused. The map itself is not changed here; clearing it is left
  // to the caller.
  if (DeviceControl(platform::IOCTL_UNMAP_REGISTERS, in, sizeof in, nullptr, 0, returned)) return kBoardOk;
  // Drivers that want only the window base refuse the longer form.
  if (platform::GetLastError() == platform::ERROR_INVALID_PARAMETER &&
      DeviceControl(platform::IOCTL_UNMAP_REGISTERS, in, sizeof in[0], nullptr, 0, returned)) {
    return kBoardOk;
  }
  return kBoardClosed;
}

int32_t FreeAllBoards() {
  for (auto& slot : AdapterTable) {
    if (!slot) continue;
    try {
      // A count outside 1..4095 is not believed: no closes here, and
      // Destroy closes the device once if it is open.
      const int32_t count = slot->OpenCount;
      // The count is copied beforehand because Close lowers OpenCount as the loop runs. With a
      // count of 3, the first two calls drop references and the third closes the device.
      if (count >= 1 && count <= 4095) {
        for (int32_t i = 0; i < count; ++i) slot->Close();
      }
      // Finds nothing to do when the closes above already released the handle.
      slot->Destroy();
      slot.reset();
    } catch (const EBoardError& e) {
      // The board that raised stays in its slot, since reset was not reached, and the loop goes on
      // to the next one. The function still returns kBoardOk, so the trace line is the only sign.
      Trace(std::string(e.what()) + ":" + Decimal(e.HelpContext));
    }
  }
  return kBoardOk;
}

void ResetAdapterTable() {
  // No closes by count here: the destructor runs Destroy, which closes an open device in one step
  // and swallows what it raises. FreeAllBoards is the way to have such errors traced.
  for (auto& slot : AdapterTable) slot.reset();
}

// --- host-interface registers --------------------------------------------------

int32_t TDSP56301_PCIAdapter::ReadHostRegister(int32_t Offset, int32_t& Value) {
  // On a closed or unmapped board Value stays as the caller left it; an unknown offset sets it to
  // 0.
  if (!IsHandleOpen() || !Mapped()) return kBoardClosed;
  switch (Offset) {
    case kOffsetHCTR:
    case kOffsetHSTR:
    case kOffsetHCVR:
      Value = static_cast<int32_t>(RawRead(Offset));
      return kBoardOk;
    case kOffsetHDATA:
      // Only the data register carries signed 24-bit words; the others are returned bit for bit.
      // 0x7FFFFF reads as 8388607, 0x800000 as -8388608 and 0xFFFFFF as -1.
      Value = SignExtend24(RawRead(Offset));
      return kBoardOk;
    default:
      Value = 0;
      return kBoardBadArgument;
  }
}

int32_t TDSP56301_PCIAdapter::WriteHostRegister(int32_t Offset, int32_t Value) {
  if (!IsHandleOpen() || !Mapped()) return kBoardClosed;
  switch (Offset) {
    case kOffsetHCTR:
    case kOffsetHSTR:
    case kOffsetHCVR:
    case kOffsetHDATA:
      // The value is passed on without masking, so -1 goes out as 0xFFFFFFFF although a DSP word
      // has just 24 bits.
      RawWrite(Offset, static_cast<uint32_t>(Value));
      return kBoardOk;
    default:
      return kBoardBadArgument;
  }
}

int32_t TDSP56301_PCIAdapter::ReadHSTR(int32_t& Value) {
  // Cleared first, so that a caller that tests bits after a failed read finds none set.
  Value = 0;
  if (!IsHandleOpen() || !Mapped()) return kBoardClosed;
  Value = static_cast<int32_t>(RawRead(kOffsetHSTR));
  return kBoardOk;
}

int32_t TDSP56301_PCIAdapter::ReadHCVR(int32_t& Value) {
  Value = 0;
  if (!IsHandleOpen() || !Mapped()) return kBoardClosed;
  Value = static_cast<int32_t>(RawRead(kOffsetHCVR));
  return kBoardOk;
}

int32_t TDSP56301_PCIAdapter::WriteHCVR(int32_t Value) {
  if (!IsHandleOpen() || !Mapped()) return kBoardClosed;
  // Takes the finished register value. A bare vector has to go through EncodeHostCommand first, as
  // SendHostCommand does.
  RawWrite(kOffsetHCVR, static_cast<uint32_t>(Value));
  return kBoardOk;
}

int32_t TDSP56301_PCIAdapter::WaitHostCommandDone(uint32_t Seconds) {
  int32_t hcvr = 0;
  int32_t result = ReadHCVR(hcvr);
  if (result != kBoardOk) return result;
  // HCVR bit 0 stays set while a command is pending. In the usual case it is already clear and the
  // clock is not needed.
  if ((hcvr & 1) == 0) return kBoardOk;
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    result = ReadHCVR(hcvr);
    if (result != kBoardOk) return result;
    // The bit is tested before the limit, so a command that is taken during the last pass still
    // counts as done.
    if ((hcvr & 1) == 0) return kBoardOk;
    if (LimitPassed(start, Seconds)) return kBoardTimeout;
  }
}

int32_t TDSP56301_PCIAdapter::WaitStatus(int32_t& Status, int32_t Mask, uint32_t Seconds) {
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    const int32_t result = ReadHSTR(Status);
    if (result != kBoardOk) return result;
    // Every bit of Mask has to be set, not just one of them. Status holds the last value read,
    // also after a timeout, so the caller can look at the other bits.
    if ((Status & Mask) == Mask) return kBoardOk;
    // The tick count is read on every pass, also without a limit, so that a
    // virtual clock moves on while the loop polls.
    const bool passed = LimitPassed(start, Seconds);
    // Zero seconds means no limit here, while in WaitHostCommandDone a zero limit has passed as
    // soon as the tick count moves.
    if (Seconds > 0 && passed) return kBoardTimeout;
  }
}

int32_t TDSP56301_PCIAdapter::WaitReceiveData(int32_t& Status, uint32_t Seconds) {
  return WaitStatus(Status, static_cast<int32_t>(kHstrReceiveReady), Seconds);
}

namespace {

// The two HCTR bits a format code stands for; -1 for a refused code.
int32_t TransmitBits(int32_t code) {
  // Bits 10 have no transmit code, so code 3 stands for 11 here but for 10 in the receive table.
  // The two tables cannot be merged.
  switch (code) {
    case 1: return 0b00;
    case 2: return 0b01;
    case 3: return 0b11;
    default: return -1;
  }
}

int32_t ReceiveBits(int32_t code) {
  switch (code) {
    case 1: return 0b00;
    case 2: return 0b01;
    case 3: return 0b10;
    case 4: return 0b11;
    default: return -1;
  }
}

constexpr int32_t kTransmitFormatShift = 8;   // HCTR bits 9..8
constexpr int32_t kReceiveFormatShift = 11;   // HCTR bits 12..11

}  // namespace

bool TDSP56301_PCIAdapter::WriteHctrChecked(int32_t Value, int32_t Mask) {
  int32_t back = 0;
  // The write must come before the read-back, and the && chain stops at the first failure. Only
  // the bits in Mask are compared, so a caller interested in one bit is not failed by a change in
  // another.
  return WriteHostRegister(kOffsetHCTR, Value) == kBoardOk && ReadHostRegister(kOffsetHCTR, back) == kBoardOk &&
         (back & Mask) == (Value & Mask);
}

int32_t TDSP56301_PCIAdapter::SetFormat(int32_t Bits, int32_t Shift) {
  if (!IsHandleOpen() || !Mapped()) return kBoardClosed;
  int32_t hctr = 0;
  if (ReadHostRegister(kOffsetHCTR, hctr) != kBoardOk) return kBoardClosed;
  // Tested after the board state, so a closed board is reported as closed even when the format
  // code is bad too.
  if (Bits < 0) return kBoardBadArgument;
  // Clears the two-bit field, then sets it. Example for the receive field: HCTR 0x1300 loses
  // 0x1800 and becomes 0x0300, then bits 01 add 0x0800, giving 0x0B00.
  const int32_t value = (hctr & ~(0b11 << Shift)) | (Bits << Shift);
  // The whole register must read back as written.
  return WriteHctrChecked(value, ~0) ? kBoardOk : kBoardClosed;
}

int32_t TDSP56301_PCIAdapter::SetTransmitFormat(int32_t Code) {
  return SetFormat(TransmitBits(Code), kTransmitFormatShift);
}

int32_t TDSP56301_PCIAdapter::SetReceiveFormat(int32_t Code) {
  return SetFormat(ReceiveBits(Code), kReceiveFormatShift);
}

void TDSP56301_PCIAdapter::DropLateAnswer(int32_t Vector) {
  int32_t status = 0;
  // With nothing waiting the mark stays set, so the next command looks again. Words left in the
  // receive path would otherwise be read as the answer to the new command.
  if (ReadHSTR(status) != kBoardOk || (status & kHstrReceiveReady) == 0) return;
  LateAnswerPossible = false;
  Trace(Prefix() + " late answer dropped before host command " + Hex8(static_cast<uint32_t>(Vector)));
  FlushReceive();
}

int32_t TDSP56301_PCIAdapter::SendHostCommand(int32_t Vector) {
  if (!IsHandleOpen()) return kBoardClosed;
  if (LateAnswerPossible) DropLateAnswer(Vector);
  // Noted before anything can fail, because LockFailure shows it as the last command.
  LastHostCommand = Vector;
  // HCVR holds one command. Writing while the former one is still pending would overwrite it, so
  // that one has to be taken first.
  int32_t result = WaitHostCommandDone(kCommandWaitSeconds);
  if (result != kBoardOk) return result;
  result = WriteHCVR(static_cast<int32_t>(EncodeHostCommand(Vector)));
  if (result != kBoardOk) return result;
  // Success means that the DSP has taken the command, not that it has answered it.
  return WaitHostCommandDone(kCommandWaitSeconds);
}

int32_t TDSP56301_PCIAdapter::ResetDSP() {
  if (!IsHandleOpen()) return kBoardClosed;
  for (int i = 0; i < 3; ++i) {
    // The result of a single send does not decide anything; the board counts as reset when the
    // transmit path reports ready after the pause below.
    SendHostCommand(dsp::kVecReset);
    InterfaceState();
  }
  platform::Sleep(500);
  int32_t status = 0;
  return WaitStatus(status, static_cast<int32_t>(kHstrTransmitReady), kWriteWaitSeconds);
}

int32_t TDSP56301_PCIAdapter::SendHostCommandWithWord(int32_t Vector, int32_t Word) {
  if (!IsHandleOpen()) return kBoardClosed;
  int32_t status = 0;
  // The path is checked before the vector goes out, so that a command is not started when its word
  // could not follow.
  int32_t result = WaitStatus(status, static_cast<int32_t>(kHstrTransmitReady), kWriteWaitSeconds);
  if (result != kBoardOk) return result;
  result = SendHostCommand(Vector);
  if (result != kBoardOk) return result;
  result = WaitStatus(status, static_cast<int32_t>(kHstrTransmitReady), kWriteWaitSeconds);
  if (result != kBoardOk) return result;
  // The word goes out only after the DSP has taken the vector. If an earlier step fails, no word
  // is written that a later command could pick up.
  return WriteWord(Word);
}

int32_t TDSP56301_PCIAdapter::FlushReceive() {
  if (!IsHandleOpen()) return kBoardClosed;
  // At most one FIFO's worth is dropped, so a DSP that keeps sending cannot hold the caller here.
  // Words may therefore still be waiting when the loop runs out, and the result is kBoardOk all
  // the same.
  for (uint32_t pass = 0; pass < kFifoDepth; ++pass) {
    int32_t status = 0;
    if (ReadHSTR(status) != kBoardOk) return kBoardStepFailed;
    if ((status & kHstrReceiveReady) == 0) return kBoardOk;
    int32_t dropped = 0;
    // The status test above has just seen a word, so this read normally does not have to wait.
    if (ReadWord(dropped) != kBoardOk) return kBoardStepFailed;
  }
  return kBoardOk;
}

int32_t TDSP56301_PCIAdapter::ReadWord(int32_t& Word, uint32_t WaitSeconds) {
  if (!IsHandleOpen()) return kBoardClosed;
  int32_t status = 0;
  // Without a wait the status is looked at once (the wait's 0 means none).
  const int32_t result = WaitSeconds > 0 ? WaitReceiveData(status, WaitSeconds) : ReadHSTR(status);
  if (result != kBoardOk) return result;
  if ((static_cast<uint32_t>(status) & kHstrReceiveReady) == 0) return kBoardTimeout;
  Word = SignExtend24(RawRead(kOffsetHDATA));
  return kBoardOk;
}

int32_t TDSP56301_PCIAdapter::WriteWord(int32_t Word) {
  if (!IsHandleOpen()) return kBoardClosed;
  int32_t status = 0;
  const int32_t result =
      WaitStatus(status, static_cast<int32_t>(kHstrTransmitReady), kWriteWaitSeconds);
  // After a timeout the word has not been written, so the caller may send it again.
  if (result != kBoardOk) return result;
  RawWrite(kOffsetHDATA, static_cast<uint32_t>(Word));
  return kBoardOk;
}

int32_t TDSP56301_PCIAdapter::ReadBlock(int32_t* Buffer, uint32_t Count) {
  if (!IsHandleOpen()) return kBoardClosed;
  // An empty block succeeds without touching the board, also with a null buffer; ExchangeCore
  // relies on the same rule in WriteBlock for commands without out words.
  if (Count == 0) return kBoardOk;
  if (Buffer == nullptr) return kBoardBadArgument;
  if (!Mapped()) return kBoardClosed;
  int32_t status = 0;
  const int32_t result = WaitReceiveData(status, kReadWaitSeconds);
  if (result != kBoardOk) {
    // Kept apart from the result: ExchangeCore and C2 clear this mark at their start and trace the
    // exchange when it is 1 at the end.
    TransferError = 1;
    return result;
  }
  // The acquisition path: after one wait the words follow back to back.
  for (uint32_t i = 0; i < Count; ++i) Buffer[i] = SignExtend24(RawRead(kOffsetHDATA));
  return kBoardOk;
}

int32_t TDSP56301_PCIAdapter::WriteBlock(const int32_t* Buffer, uint32_t Count) {
  if (!IsHandleOpen()) return kBoardClosed;
  if (Count == 0) return kBoardOk;
  if (Buffer == nullptr) return kBoardBadArgument;
  if (!Mapped()) return kBoardClosed;
  uint32_t next = 0;
  while (next < Count) {
    int32_t status = 0;
    const int32_t result =
        WaitStatus(status, static_cast<int32_t>(kHstrTransmitReady), kWriteWaitSeconds);
    // Words of earlier passes have already gone out when this fails, and the caller is not told
    // how many.
    if (result != kBoardOk) return result;
    // An empty path takes a whole FIFO's worth; otherwise one word at a time.
    const uint32_t pass = (status & kHstrTransmitEmpty) != 0 ? std::min(Count - next, kFifoDepth) : 1;
    // next moves on inside this loop. Taking the smaller of the remaining count and the FIFO depth
    // keeps the last pass within Buffer.
    for (uint32_t i = 0; i < pass; ++i) RawWrite(kOffsetHDATA, static_cast<uint32_t>(Buffer[next++]));
  }
  return kBoardOk;
}

void TDSP56301_PCIAdapter::InterfaceState() {
  if (!IsHandleOpen()) return;
  std::string line = Prefix() + " InterfaceState: ";
  const struct {
    const char* label;
    int32_t offset;
  } items[] = {{"CTR", kOffsetHCTR}, {"STR", kOffsetHSTR}, {"CVR", kOffsetHCVR}};
  // The data register is left out on purpose of its behaviour: reading it would take a word away
  // from the receive path.
  for (const auto& item : items) {
    int32_t value = 0;
    line += item.label;
    if (ReadHostRegister(item.offset, value) == kBoardOk) {
      line += '(';
      line += Hex8(static_cast<uint32_t>(value));
      line += ") ";
    } else {
      line += "(failed) ";
    }
  }
  Trace(line);
}

// --- locks and the kernel-loaded flag ----------------------------------------

bool TDSP56301_PCIAdapter::TakeSoftwareLock() {
  // The mutex protects only the change of the flag and is free again on return. The flag itself is
  // what the caller holds: a second taker is refused at once, even on the same thread, and each
  // success needs one ReleaseSoftwareLock.
  std::lock_guard<std::mutex> guard(CriticalSection);
  if (SoftwareLock == 1) return false;
  SoftwareLock = 1;
  return true;
}

void TDSP56301_PCIAdapter::ReleaseSoftwareLock() {
  std::lock_guard<std::mutex> guard(CriticalSection);
  SoftwareLock = 0;
}

int32_t TDSP56301_PCIAdapter::LockFailure(const char* What, int32_t Result) {
  // Traces and hands Result back, so that a caller can report and return in one statement.
  Trace(Prefix() + " " + What + ": failed with " + Hex8(static_cast<uint32_t>(Result)) +
        " last command(" + Hex8(static_cast<uint32_t>(LastHostCommand)) + ") ");
  return Result;
}

int32_t TDSP56301_PCIAdapter::ChangeHctrBit(uint32_t Bit, bool Set, HctrBitRule Rule) {
  const auto bit = static_cast<int32_t>(Bit);
  int32_t hctr = 0;
  if (ReadHostRegister(kOffsetHCTR, hctr) != kBoardOk) return kBoardRefused;
  // True when the bit already is as wanted. RefuseIfAlready makes taking the lock fail if it is
  // set, DoneIfAlready saves a needless write, and WriteAlways falls through to the write below.
  if (((hctr & bit) != 0) == Set) {
    if (Rule == HctrBitRule::RefuseIfAlready) return kBoardRefused;
    if (Rule == HctrBitRule::DoneIfAlready) return kBoardOk;
  }
  // The other HCTR bits, the word formats among them, are written back as read. Only the changed
  // bit has to read back.
  return WriteHctrChecked(Set ? (hctr | bit) : (hctr & ~bit), bit) ? kBoardOk : kBoardRefused;
}

int32_t TDSP56301_PCIAdapter::HardwareLock() {
  if (!IsHandleOpen()) return LockFailure("HardwareLock", kBoardClosed);
  // The in-process flag keeps two threads from mixing their read and write of HCTR. It is given
  // back below; the bit in HCTR is the lock that lasts after return.
  if (!TakeSoftwareLock()) return LockFailure("SoftwareLock", kBoardRefused);
  // Exactly one attempt: a lock some holder has is refused, not waited for.
  const int32_t result = ChangeHctrBit(HardwareLockBit, true, HctrBitRule::RefuseIfAlready);
  ReleaseSoftwareLock();
  if (result != kBoardOk) LockFailure("HardwareLock", result);
  return result;
}

int32_t TDSP56301_PCIAdapter::HardwareUnLock() {
  if (!IsHandleOpen()) return LockFailure("HardwareUnLock", kBoardClosed);
  if (!TakeSoftwareLock()) return LockFailure("SoftwareUnLock", kBoardRefused);
  // Whoever set the bit, it is cleared; a clear bit is left unwritten.
  const int32_t result = ChangeHctrBit(HardwareLockBit, false, HctrBitRule::DoneIfAlready);
  // A short pause before the next holder may touch the board.
  volatile int32_t pass = 0;
  // Because pass is volatile, the compiler has to carry out every read and write and cannot drop
  // the loop. The in-process flag is still taken meanwhile, so other threads of this program are
  // kept off the register too.
  while (pass < 501) {
    const int32_t next = pass + 1;
    pass = next;
  }
  ReleaseSoftwareLock();
  if (result != kBoardOk) LockFailure("HardwareUnLock", result);
  return result;
}

bool TDSP56301_PCIAdapter::IsHardwareLocked() {
  if (!IsHandleOpen()) return true;
  // When the state cannot be looked up because the flag is taken, the answer is "locked". A failed
  // register read counts as not locked, so Close does not wait on a board without a window.
  if (!TakeSoftwareLock()) return true;
  int32_t hctr = 0;
  const bool locked = ReadHostRegister(kOffsetHCTR, hctr) == kBoardOk && (hctr & HardwareLockBit) != 0;
  ReleaseSoftwareLock();
  return locked;
}

int32_t TDSP56301_PCIAdapter::ChangeKernelLoadedFlag(bool Set) {
  if (!IsHandleOpen()) return kBoardClosed;
  if (!TakeSoftwareLock()) return kBoardRefused;
  // The bit is written even when it already has the wanted value, and read back in either case.
  const int32_t result = ChangeHctrBit(KernelLoadedBit, Set, HctrBitRule::WriteAlways);
  ReleaseSoftwareLock();
  return result;
}

int32_t TDSP56301_PCIAdapter::SetKernelLoadedFlag() { return ChangeKernelLoadedFlag(true); }

int32_t TDSP56301_PCIAdapter::ClearKernelLoadedFlag() { return ChangeKernelLoadedFlag(false); }

bool TDSP56301_PCIAdapter::IsKernelLoaded() {
  if (!IsHandleOpen()) return false;
  // A taken flag gives false, the opposite of IsHardwareLocked: false can also mean that the state
  // could not be looked up, for example while C2 is running on another thread.
  if (!TakeSoftwareLock()) return false;
  int32_t hctr = 0;
  const bool loaded = ReadHostRegister(kOffsetHCTR, hctr) == kBoardOk && (hctr & KernelLoadedBit) != 0;
  ReleaseSoftwareLock();
  return loaded;
}

// --- while no kernel runs ------------------------------------------------------

bool TDSP56301_PCIAdapter::WaitsForMissingKernel(int32_t InterruptVector) const {
  // No vector: a continuation of whatever command came before it.
  return KernelMissingMark && InterruptVector >= 0 && !dsp::IsBootstrapCommand(InterruptVector);
}

// --- DSP command exchanges ----------------------------------------------------

void TDSP56301_PCIAdapter::TraceExchangeFailure(const std::string& Head, int32_t InterruptVector,
                                                int32_t InterruptCommand, uint32_t CommandOutLength,
                                                uint32_t CommandInLength) {
  Trace(Head);
  Trace("    InterruptVector=" + Decimal(InterruptVector));
  Trace("    InterruptCommand=" + Decimal(InterruptCommand));
  Trace("    CommandOutLength=" + Decimal(CommandOutLength));
  Trace("    CommandInLength=" + Decimal(CommandInLength));
  Trace("-------------------------------");
}

void TDSP56301_PCIAdapter::IdleWait() {
  // Until no word is under way and nothing waits to be read; words the DSP
  // still sends are drained on the way.
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    int32_t status = 0;
    if (ReadHSTR(status) != kBoardOk) return;
    // Of the three low status bits, 3 means the lower two are set and nothing waits to be read. 7
    // means the same with words waiting, which are drained before the next look. Other values are
    // polled until the limit, and the caller is not told whether idle was reached.
    if ((status & 7) == 3) return;
    if ((status & 7) == 7) FlushReceive();
    if (LimitPassed(start, kIdleWaitSeconds)) return;
  }
}

int32_t TDSP56301_PCIAdapter::ReadAnswer(int32_t* InData, uint64_t Announced, uint64_t Capacity) {
  const uint64_t stored = std::min(Announced, Capacity);
  if (stored > 0) {
    // Fits in 32 bits because the capacities passed in come from 32-bit counts. Example: 10 words
    // announced with room for 4 gives 4 read as a block here and 6 read and dropped below.
    const int32_t result = ReadBlock(InData, static_cast<uint32_t>(stored));
    if (result != kBoardOk) return result;
  }
  // Words beyond the caller's room are read so that the DSP finishes its
  // answer, and dropped. Each has its own wait, so a DSP that announced more
  // than it sends ends this at the first missing word.
  for (uint64_t i = stored; i < Announced; ++i) {
    int32_t dropped = 0;
    const int32_t result = ReadWord(dropped);
    if (result != kBoardOk) return result;
  }
  return kBoardOk;
}

int32_t TDSP56301_PCIAdapter::ExchangeCore(int32_t InterruptVector, int32_t InterruptCommand,
                                           const int32_t* OutData, uint32_t CommandOutLength,
                                           int32_t* InData, int64_t Announced, uint64_t Capacity) {
  if (!IsHandleOpen()) return kBoardClosed;
  // Used only for the argument check: InData may be null as long as no word would be stored in it.
  const uint64_t stored =
      Announced > 0 ? std::min(static_cast<uint64_t>(Announced), Capacity) : uint64_t{0};
  if ((stored > 0 && InData == nullptr) || (CommandOutLength > 0 && OutData == nullptr)) {
    return kBoardBadArgument;
  }
  // Starts as failed and becomes kBoardOk at a single place, after the whole answer has been read
  // and found to fit.
  int32_t result = kBoardStepFailed;
  TransferError = 0;
  if (WaitsForMissingKernel(InterruptVector)) {
    // As the command's time limit would end it, without the wait.
    TraceExchangeFailure(Prefix() + "::", InterruptVector, InterruptCommand, CommandOutLength,
                         static_cast<uint32_t>(Announced));
    return result;
  }

  int32_t step = kBoardOk;
  // A vector may come alone or with a command word. Neither of them marks a continuation, as in
  // the second half of C1; other combinations of negative values fail without sending.
  if (InterruptVector >= 0 && InterruptCommand == dsp::kNoCommandWord) {
    step = SendHostCommand(InterruptVector);
  } else if (InterruptVector >= 0 && InterruptCommand >= 0) {
    step = SendHostCommandWithWord(InterruptVector, InterruptCommand);
  } else if (InterruptVector == dsp::kNoVector && InterruptCommand == dsp::kNoCommandWord) {
    step = kBoardOk;  // a continuation of the previous command
  } else {
    step = kBoardStepFailed;
  }
  // Does nothing for a length of zero, so commands without out words need no case of their own.
  if (step == kBoardOk) step = WriteBlock(OutData, CommandOutLength);
  // A negative length, which C1 can receive from the DSP, reads nothing and leaves the result
  // failed.
  if (step == kBoardOk && Announced >= 0) {
    step = ReadAnswer(InData, static_cast<uint64_t>(Announced), Capacity);
    // An answer longer than the caller's room is a failure even when it came.
    if (step == kBoardOk && static_cast<uint64_t>(Announced) <= Capacity) result = kBoardOk;
  }

  // Runs after a failed step too, so that late words are drained before the next command. The
  // setup vector and one command word are exempt.
  if (InterruptVector != dsp::kVecSetup && InterruptCommand != dsp::kCmdWordWithoutIdleWait) {
    IdleWait();
  }
  if (result != kBoardOk || TransferError == 1) {
    TraceExchangeFailure(Prefix() + "::", InterruptVector, InterruptCommand, CommandOutLength,
                         static_cast<uint32_t>(Announced));
  }
  return result;
}

int32_t TDSP56301_PCIAdapter::Exchange(int32_t InterruptVector, int32_t InterruptCommand,
                                       const int32_t* OutData, uint32_t CommandOutLength,
                                       int32_t* InData, uint32_t CommandInLength) {
  // The announced length equals the room, so an answer too long for the buffer cannot occur here,
  // and success means that exactly CommandInLength words were stored.
  return ExchangeCore(InterruptVector, InterruptCommand, OutData, CommandOutLength, InData,
                      CommandInLength, CommandInLength);
}

int32_t TDSP56301_PCIAdapter::C0(int32_t InterruptVector, int32_t InterruptCommand,
                                 const int32_t* OutData, uint32_t CommandOutLength, int32_t* InData,
                                 uint32_t CommandInLength) {
  // Boards that emulate commands answer some vectors here, without the board.
  if (const TBoardSettings* settings = Settings();
      settings != nullptr && settings->EmulateCommands != 0) {
    // Setup and counter commands are answered locally only while KeepSetupCommands is 0; the other
    // three vectors are answered locally whatever it says.
    const bool local =
        InterruptVector == dsp::kVecLocal114 || InterruptVector == dsp::kVecAcquisition ||
        InterruptVector == dsp::kVecLocal117 ||
        ((InterruptVector == dsp::kVecSetup || InterruptVector == dsp::kVecCounter) &&
         settings->KeepSetupCommands == 0);
    if (local) {
      // The local answer is all zeros, given without a lock or a register access. GetRevision, for
      // instance, then sees two zero words and reports revision 0.
      if (CommandInLength > 0) {
        if (InData == nullptr) return kBoardBadArgument;
        std::fill(InData, InData + CommandInLength, 0);
      }
      return kBoardOk;
    }
  }
  // The standard exchanges (C0, C1) report a refused lock with the code of a
  // closed board; only the block exchange (C2) reports it as refused. Both
  // are the codes callers of the board object know, so they stay apart.
  if (HardwareLock() != kBoardOk) {
    Trace("Lock failed");
    return kBoardClosed;
  }
  const int32_t result = Exchange(InterruptVector, InterruptCommand, OutData, CommandOutLength,
                                  InData, CommandInLength);
  // Runs for failed exchanges as well; otherwise the lock bit would stay set and refuse the next
  // command.
  HardwareUnLock();
  return result;
}

int32_t TDSP56301_PCIAdapter::C1(int32_t InterruptVector, int32_t InterruptCommand,
                                 const int32_t* OutData, uint32_t CommandOutLength, int32_t* InData,
                                 int32_t& Count) {
  // On entry Count is the room in InData. Zero or a negative value means no room, and then only an
  // empty answer can succeed.
  const uint64_t capacity = Count > 0 ? static_cast<uint64_t>(Count) : 0;
  if (HardwareLock() != kBoardOk) return kBoardClosed;
  int32_t announced = 0;
  // The first exchange sends the command and reads a single word, the length of the answer that
  // follows.
  int32_t result =
      Exchange(InterruptVector, InterruptCommand, OutData, CommandOutLength, &announced, 1);
  if (result != kBoardOk) {
    HardwareUnLock();
    return result;
  }
  // Continues the same command without a new vector. The lock is held across both parts, so no
  // other lock holder can send a command between the length and the words.
  result = ExchangeCore(dsp::kNoVector, dsp::kNoCommandWord, nullptr, 0, InData, announced, capacity);
  // Count changes only on success. With room for 4 and 10 announced, 4 words are stored, 6 are
  // dropped, the result is kBoardStepFailed and Count stays 4.
  if (result == kBoardOk) Count = announced;
  HardwareUnLock();
  return result;
}

int32_t TDSP56301_PCIAdapter::C2(int32_t InterruptVector, int32_t InterruptCommand,
                                 const int32_t* OutData, uint32_t CommandOutLength, int32_t* InData,
                                 int32_t& Count) {
  if (!IsHandleOpen()) return kBoardClosed;
  if ((Count > 0 && InData == nullptr) || (CommandOutLength > 0 && OutData == nullptr) ||
      (InterruptVector == dsp::kNoVector && InterruptCommand == dsp::kNoCommandWord)) {
    return kBoardBadArgument;
  }
  // The first out word is the multiplier of the DSP's count.
  if (CommandOutLength < 1 || OutData == nullptr) return kBoardBadArgument;
  // Has to be saved now, because Count is overwritten with the DSP's own count further down.
  const uint64_t capacity = Count > 0 ? static_cast<uint64_t>(Count) : 0;

  // The order matters: HardwareLock takes and releases the in-process flag itself, so it would be
  // refused if C2 held the flag first.
  if (HardwareLock() != kBoardOk) return kBoardRefused;
  if (!TakeSoftwareLock()) {
    HardwareUnLock();
    return kBoardRefused;
  }
  int32_t result = kBoardStepFailed;
  TransferError = 0;

  int32_t step = kBoardStepFailed;  // a negative vector sends nothing, nor a command no kernel will answer
  if (InterruptVector >= 0 && !WaitsForMissingKernel(InterruptVector)) {
    // Any negative command means that no word follows the vector, unlike ExchangeCore, which
    // accepts only kNoCommandWord for that.
    step = InterruptCommand >= 0 ? SendHostCommandWithWord(InterruptVector, InterruptCommand)
                                 : SendHostCommand(InterruptVector);
  }
  if (step == kBoardOk) {
    int32_t perScan = 0;
    // The exchange has a fixed order: the DSP first sends its count, then takes the out words,
    // then sends count times multiplier words.
    step = ReadBlock(&perScan, 1);
    if (step == kBoardOk) {
      // The caller gets the count for one scan, not the total, and gets it even when a later step
      // fails.
      Count = perScan;
      step = WriteBlock(OutData, CommandOutLength);
      if (step == kBoardOk) {
        // Formed in 64 bits, since 8000000 times 1000 would not fit in 32. The separate test of
        // perScan is needed because two negative factors give a positive total: -2 times -3 is 6.
        const int64_t total = int64_t{perScan} * int64_t{OutData[0]};
        // A negative count cannot be read: nothing is read or stored.
        if (perScan >= 0 && total >= 0) {
          step = ReadAnswer(InData, static_cast<uint64_t>(total), capacity);
          // An answer longer than the room has been drained by now, but still counts as failed.
          if (step == kBoardOk && static_cast<uint64_t>(total) <= capacity) result = kBoardOk;
        }
      }
    }
  }

  if (result != kBoardOk || TransferError == 1) {
    TraceExchangeFailure(Prefix() + "::C2:", InterruptVector, InterruptCommand, CommandOutLength,
                         static_cast<uint32_t>(Count));
  }
  // The in-process flag has to go first: HardwareUnLock takes it itself and would be refused,
  // leaving the lock bit in HCTR set.
  ReleaseSoftwareLock();
  HardwareUnLock();
  return result;
}

// --- revision and kernel registers ---------------------------------------------

int32_t TDSP56301_PCIAdapter::GetRevision(uint32_t& Revision, int32_t& Revision2,
                                          int32_t& Generation) {
  // The outputs get defined values before the first way out, so a failed call leaves 0, 0 and 262
  // rather than old contents.
  Revision = 0;
  Revision2 = 0;
  Generation = 262;
  if (!IsKernelLoaded()) return kBoardClosed;
  int32_t words[2] = {0, 0};
  if (C0(dsp::kVecSetup, dsp::kCmdRevision, nullptr, 0, words, 2) != kBoardOk) return kBoardClosed;
  // ReadBlock sign-extends the words, so the mask is needed to get the plain 24 bits back: -1
  // becomes 0xFFFFFF.
  uint32_t revision = static_cast<uint32_t>(words[0]) & 0xFFFFFF;
  const int32_t revision2 = words[1] & 0xFFFFFF;
  // These revisions are reported as 0, and the call still succeeds. The next one is kept only
  // together with its matching second word.
  if (revision == 0x01131A || revision == 0x07071A) {
    revision = 0;
  } else if (revision == 0x12051A) {
    if (revision2 != 0x150600) revision = 0;
  } else if ((revision & 0xFF00) == 0xC200) {
    Generation = 263;
    if (TBoardSettings* settings = Settings(); settings != nullptr) {
      // Settings that already have a value are left alone; only zeros are filled in. Revision
      // 0x00C213 gives model code 0x13 and hardware id 0xC2.
      if (settings->ModelCode == 0) settings->ModelCode = revision & 0x7F;
      if (settings->HardwareId == 0) settings->HardwareId = (revision >> 8) & 0xFF;
    }
  }
  Revision = revision;
  Revision2 = revision2;
  Trace(Prefix() + " revision " + Hex8(Revision) + "-" + Hex8(static_cast<uint32_t>(Revision2)) +
        "-" + Hex8(static_cast<uint32_t>(Generation)));
  return kBoardOk;
}

int32_t TDSP56301_PCIAdapter::ReadRegister(int32_t N, int32_t& Value) {
  int32_t answer = 0;
  // The register number goes out as the only data word and one word comes back. Value is changed
  // only on success.
  const int32_t result = C0(dsp::kVecReadRegister, dsp::kNoCommandWord, &N, 1, &answer, 1);
  if (result == kBoardOk) Value = answer;
  return result;
}

int32_t TDSP56301_PCIAdapter::WriteRegister(int32_t N, int32_t Value) {
  const int32_t out[2] = {N, Value};
  int32_t answer = 0;
  const int32_t result = C0(dsp::kVecWriteRegister, dsp::kNoCommandWord, out, 2, &answer, 1);
  if (result != kBoardOk) return result;
  // The exchange can succeed while the DSP turns the write down: an answer of 0 means accepted,
  // anything else becomes kBoardWriteRefused.
  return answer == 0 ? kBoardOk : kBoardWriteRefused;
}

int32_t TDSP56301_PCIAdapter::ChangeRegisterBit(int32_t N, int32_t Bit, bool Set) {
  // The bit number is reduced to 0..31, so 33 means bit 1, and the unsigned shift keeps bit 31
  // well defined.
  const int32_t mask = static_cast<int32_t>(1u << (static_cast<uint32_t>(Bit) & 31));
  int32_t value = 0;
  if (ReadRegister(N, value) != kBoardOk) return kBoardRefused;
  // Nothing is written when the bit is already as wanted.
  if (((value & mask) != 0) == Set) return kBoardOk;
  if (WriteRegister(N, Set ? (value | mask) : (value & ~mask)) != kBoardOk) return kBoardRefused;
  if (ReadRegister(N, value) != kBoardOk) return kBoardRefused;
  // The register is read once more after the write, and success is reported only if the bit really
  // changed. Failures on the way all come back as kBoardRefused, whatever the exchange itself
  // returned.
  return ((value & mask) != 0) == Set ? kBoardOk : kBoardRefused;
}

int32_t TDSP56301_PCIAdapter::ClearRegisterBit(int32_t N, int32_t Bit) { return ChangeRegisterBit(N, Bit, false); }

int32_t TDSP56301_PCIAdapter::SetRegisterBit(int32_t N, int32_t Bit) { return ChangeRegisterBit(N, Bit, true); }
