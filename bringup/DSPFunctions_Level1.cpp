#include "bringup/DSPFunctions_Level1.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/FlashCache.h"
#include "board/SETTINGS.h"
#include "board/TRACE.h"
#include "bringup/BootLoader.h"
#include "platform/Clock.h"

namespace {

TDSP56301_PCIAdapter& Adapter(int32_t Board) { return *AdapterTable[Board]; }

// Host transmit format 10b and receive format 10b, the bootstrap's formats.
constexpr int32_t kFormatBits = 0x1B00;
constexpr int32_t kBootstrapFormats = 0x1200;

// Sets the bootstrap's transfer formats and waits until they read back; false
// when they did not within the bound.
bool SetBootstrapFormats(TDSP56301_PCIAdapter& a) {
  int32_t value = 0;
  a.ReadHostRegister(kOffsetHCTR, value);
  for (int pass = 0; pass < kFormatStepPasses; ++pass) {
    value = (value & ~kFormatBits) | kBootstrapFormats;
    a.WriteHostRegister(kOffsetHCTR, value);
    platform::Sleep(kFormatStepPauseMs);
    a.ReadHostRegister(kOffsetHCTR, value);
    if ((value & kBootstrapFormats) == kBootstrapFormats) return true;
  }
  return false;
}

// Gives false and says why, for the caller's trace.
bool BootFailed(std::string* Why, std::string Text) {
  if (Why != nullptr) *Why = std::move(Text);
  return false;
}

std::string ResultText(int32_t Result, const std::string& TimeOut) {
  return Result == kBoardTimeout ? TimeOut : "result " + Hex8(static_cast<uint32_t>(Result));
}

std::string ResetFailure(int32_t Result) {
  return "the DSP did not answer its reset (" +
         ResultText(Result, "the host port was not ready for a word within " + std::to_string(kWriteWaitSeconds) +
                                " s") +
         ")";
}

std::string LockRefused(int32_t Result) {
  return "its hardware lock was refused (" + ResultText(Result, "time-out") + ")";
}

// What a failed bootstrap write leaves behind: formats set again, the DSP
// reset, the lock released.
void RecoverFromFailedBoot(TDSP56301_PCIAdapter& a) {
  platform::Sleep(500);
  SetBootstrapFormats(a);
  a.ResetDSP();
  platform::Sleep(500);
  a.HardwareUnLock();
}

// Resets the DSP and writes the program image. The reset ended whatever
// kernel ran. After it the DSP runs the image: the built-in bootstrap
// (Bootstrap) answers no kernel command, so until a download starts a
// kernel those commands need not wait for it; a caller's own program may
// answer them, and gets them.
bool WriteProgram(int32_t Board, const int32_t* Image, int32_t Count, bool Bootstrap, std::string* Why) {
  if (!IsBoardOpen(Board)) return BootFailed(Why, "the board is not open");
  TDSP56301_PCIAdapter& a = Adapter(Board);
  if (const int32_t r = a.ResetDSP(); r != kBoardOk) return BootFailed(Why, ResetFailure(r));
  a.SetKernelMissing(Bootstrap);
  if (!SetBootstrapFormats(a)) {
    a.ResetDSP();
    return BootFailed(Why, "its host port did not keep the bootstrap's transfer formats within " +
                               std::to_string(kFormatStepPasses * kFormatStepPauseMs / 1000) + " s");
  }
  if (const int32_t r = a.ResetDSP(); r != kBoardOk) return BootFailed(Why, ResetFailure(r));
  a.HardwareUnLock();
  if (const int32_t r = a.HardwareLock(); r != kBoardOk) return BootFailed(Why, LockRefused(r));
  for (int32_t i = 0; i < Count; ++i) {
    int attempts = 0;
    for (;;) {
      const int32_t r = a.WriteWord(Image[i]);
      if (r == kBoardOk) break;
      // A time-out writes the same word again, a bounded number of times.
      if (r != kBoardTimeout || ++attempts >= kWordWriteAttempts) {
        RecoverFromFailedBoot(a);
        return BootFailed(Why, "the DSP did not take bootstrap word " + std::to_string(i) + " of " +
                                   std::to_string(Count) + " (" +
                                   ResultText(r, std::to_string(kWordWriteAttempts) + " time-outs") + ")");
      }
    }
  }
  a.HardwareUnLock();
  return true;
}

}  // namespace

bool DownloadBootLoader(int32_t Board, const int32_t* Image, int32_t Count, std::string* Why) {
  return WriteProgram(Board, Image, Count, false, Why);
}

bool BootDSP(int32_t Board, std::string* Why) {
  if (!IsBoardOpen(Board)) return BootFailed(Why, "the board is not open");
  TDSP56301_PCIAdapter& a = Adapter(Board);
  if (const int32_t r = a.HardwareLock(); r != kBoardOk) return BootFailed(Why, LockRefused(r));
  int32_t buffer[BootLoaderImageSize];
  const int32_t n = BuildBootLoader(false, true, buffer);
  a.HardwareUnLock();
  // Only the whole image boots the DSP; writing nothing would report a boot
  // that never happened.
  if (n != static_cast<int32_t>(BootLoaderImageSize)) return BootFailed(Why, "no bootstrap image");
  return WriteProgram(Board, buffer, n, true, Why);
}

bool ReadFlashCached(int32_t Board, int32_t Address, int32_t Count, int32_t* Words) {
  constexpr int32_t kCacheWords = static_cast<int32_t>(sizeof(TFlashCache::Words) / sizeof(int32_t));
  if (Count < 1 || Count > kCacheWords || Words == nullptr) return false;
  if (!IsBoardOpen(Board)) return false;
  TFlashCache& cache = FlashCaches[Board];
  if (cache.Valid == 0) {
    std::vector<int32_t> buffer(static_cast<size_t>(Count) + 2, 0);
    buffer[0] = Address;
    buffer[1] = Count;
    // Flash read: address and count out, Count words back into the same buffer.
    if (Adapter(Board).C0(dsp::kVecReadFlash, dsp::kNoCommandWord, buffer.data(), 2, buffer.data(),
                          static_cast<uint32_t>(Count)) == kBoardOk) {
      for (int32_t i = 0; i < Count; ++i) cache.Words[i] = buffer[static_cast<size_t>(i)] & 0xFF;
      cache.Valid = 1;
    } else {
      cache.Valid = 0;
    }
  }
  if (cache.Valid == 0) return false;
  for (int32_t i = 0; i < Count; ++i) Words[i] = cache.Words[i];
  return true;
}

void ReadBoardInfo(int32_t Board, TBoardInfo& Info) {
  Info = TBoardInfo{};
  std::vector<int32_t> words(BoardInfoSize);
  if (!ReadFlashCached(Board, BoardInfoWordAddress, static_cast<int32_t>(BoardInfoSize), words.data())) {
    Info.ModelName = "Uninstalled Device";
    Info.Manufacturer = "Quorvane GmbH";
    Info.Distributor = "Quorvane GmbH";
    Info.ADCount = 64;
    Info.DACount = 64;
    Info.TTLCount = 32;
    Info.CounterCountA = 16;
    Info.CounterCountB = 16;
    return;
  }
  TBoardInfoBlock block{};
  PackFlashBytes(std::span<const int32_t>(words), block);
  DecodeBoardInfo(block, Info);
  if (Info.SerialText.find(FixedSerialText) != std::string::npos) Info.ModelName = "vexaPCI/16/20/B";

  TBoardSettings& s = BoardSettings[Board];
  if (s.HardwareId == 194) Info.HardwareExtensions[2] |= 0x04;
  if ((Info.HardwareExtensions[1] & 0x01) != 0) s.ResolutionOption = 1;
  if (s.ModelCode == 22 || s.ModelCode == 28) {
    s.EmulateCommands = 1;
  } else if (s.ModelCode == 44) {
    s.EmulateCommands = 1;
    s.KeepSetupCommands = 1;
  } else {
    s.EmulateCommands = 0;
  }
  if (Info.DescriptorA.Numbers[0] <= 0x10000) s.KeepSetupCommands = 0;
  s.TwoSlot = (Info.HardwareExtensions[2] & 0x04) != 0 ? 1 : 0;
  s.EOCDelaySupport = Info.ADType == 1 ? 0 : 1;
}

int32_t WriteFlashByte(int32_t Board, int32_t Offset, int32_t Value) {
  if (!IsBoardOpen(Board)) return -1;
  TDSP56301_PCIAdapter& a = Adapter(Board);
  if (a.HardwareLock() != kBoardOk) return -99;
  // Only a kernel stores flash bytes: with none running, the write fails as
  // its wait for the answer would end, without the wait.
  if (a.WaitsForMissingKernel(dsp::kVecSetup)) {
    a.HardwareUnLock();
    return -99;
  }
  const auto fail = [&a] {
    // The DSP may still take the command and answer it after all.
    a.ExpectLateAnswer();
    a.HardwareUnLock();
    return -99;
  };
  // Flash byte write: command word 16, then offset and value as single words.
  if (a.SendHostCommandWithWord(dsp::kVecSetup, dsp::kCmdWriteFlashByte) != kBoardOk) return fail();
  if (a.WriteWord(Offset & 0xFFFF) != kBoardOk) return fail();
  if (a.WriteWord(Value) != kBoardOk) return fail();
  bool answered = false;
  for (int attempt = 0; attempt < kFlashAnswerAttempts && !answered; ++attempt) {
    platform::Sleep(10);
    int32_t word = 0;
    answered = a.ReadWord(word) == kBoardOk;
  }
  if (!answered) return fail();
  a.HardwareUnLock();
  // The cached block must show what the flash now holds: the window refills
  // its trim tables from it on every board selection, and a stale byte there
  // would show, and send to the board, the trim from before the Save.
  TFlashCache& cache = FlashCaches[Board];
  if (cache.Valid != 0 && Offset >= 0 && Offset < static_cast<int32_t>(BoardInfoSize)) cache.Words[Offset] = Value & 0xFF;
  return 0;
}

bool IsTwoUnitModel(uint32_t ModelCode) { return ModelCode == 42 || ModelCode == 74; }

uint8_t BoardClassOfModel(uint32_t ModelCode) {
  if (IsTwoUnitModel(ModelCode)) return 1;
  switch (ModelCode) {
    case 22: case 26: case 28: case 29: case 44: case 45: case 60: case 61: return 2;
    case 58: return 3;
    default: return 0;
  }
}

uint32_t FirmwareVersionOfWord(uint32_t Word) {
  return ((Word << 16) & 0xFF0000) | (Word & 0xFF00) | ((Word >> 16) & 0xFF);
}

int32_t DetectBoardExtensions(int32_t Board) {
  if (!IsBoardOpen(Board)) return kBoardClosed;
  TDSP56301_PCIAdapter& a = Adapter(Board);
  TBoardSettings& s = BoardSettings[Board];
  int32_t v = 0;
  if (a.ReadRegister(dsp::kRegIdentity, v) != kBoardOk) return kBoardClosed;
  s.HardwareId = (static_cast<uint32_t>(v) >> 8) & 0xFF;
  s.ModelCode = static_cast<uint32_t>(v) & 0x7F;
  if (a.ReadRegister(dsp::kRegAnalogExtensionId, v) != kBoardOk) return kBoardClosed;
  s.AnalogExtensionId = static_cast<uint32_t>(v);
  if (a.ReadRegister(dsp::kRegDigitalExtensionId, v) != kBoardOk) return kBoardClosed;
  s.DigitalExtensionId = static_cast<uint32_t>(v);
  if (a.ReadRegister(dsp::kRegFirmwareVersion, v) != kBoardOk) return kBoardClosed;
  s.FirmwareVersion = FirmwareVersionOfWord(static_cast<uint32_t>(v));
  char line[96];
  std::snprintf(line, sizeof line, "[ADAPTER%d] analog extension: %06X", Board, s.AnalogExtensionId);
  Trace(line);
  std::snprintf(line, sizeof line, "[ADAPTER%d] digital extension: %06X", Board, s.DigitalExtensionId);
  Trace(line);
  s.BoardClass = BoardClassOfModel(s.ModelCode);
  if (s.HardwareId == 194) s.BoardClock = 50000000;
  return 0;
}

namespace {

int32_t BoardReadWordWithin(int32_t Board, uint32_t WaitSeconds) {
  TDSP56301_PCIAdapter* a = BoardObject(Board);
  int32_t word = 0;
  return a != nullptr && a->ReadWord(word, WaitSeconds) == kBoardOk ? word : kNotPossible;
}

}  // namespace

// The word protocol's callers hold an open board; a wrong index or a board
// never opened gets what a board that does not answer gives, and nothing is
// touched.
bool BoardWriteWord(int32_t Board, int32_t Word) {
  TDSP56301_PCIAdapter* a = BoardObject(Board);
  return a != nullptr && a->WriteWord(Word) == kBoardOk;
}

bool BoardWriteBlock(int32_t Board, const int32_t* Buffer, int32_t Count) {
  TDSP56301_PCIAdapter* a = BoardObject(Board);
  return a != nullptr && a->WriteBlock(Buffer, static_cast<uint32_t>(Count)) == kBoardOk;
}

int32_t BoardReadWord(int32_t Board) { return BoardReadWordWithin(Board, kReadWaitSeconds); }

int32_t BoardReadWaitingWord(int32_t Board) { return BoardReadWordWithin(Board, 0); }

bool BoardReadBlock(int32_t Board, int32_t* Buffer, int32_t Count) {
  TDSP56301_PCIAdapter* a = BoardObject(Board);
  return a != nullptr && a->ReadBlock(Buffer, static_cast<uint32_t>(Count)) == kBoardOk;
}

bool BoardHostExchange(int32_t Board, int32_t Vector, const int32_t* OutData, int32_t OutCount,
                       int32_t* InData, int32_t InCount) {
  TDSP56301_PCIAdapter* a = BoardObject(Board);
  if (a == nullptr) return false;
  a->SendHostCommand(Vector);
  if (OutCount > 0 && !BoardWriteBlock(Board, OutData, OutCount)) return false;
  if (InCount > 0 && !BoardReadBlock(Board, InData, InCount)) return false;
  return true;
}
