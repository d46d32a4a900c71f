/*
 * Keeps the per-board records and tells from the board table whether a device is open; defaults
 * and reset change only memory.
 */
#include "board/SETTINGS.h"

#include "board/Adapter_DSP56301.h"

TBoardSettings BoardSettings[kBoardCount];
std::string KernelDirectory;

bool IsBoardOpen(int32_t Board) {
  if (Board < 0 || Board >= kBoardCount) return false;
  const auto& adapter = AdapterTable[Board];
  return adapter != nullptr && adapter->IsHandleOpen();
}

int32_t SetBoardSettingsDefaults(uint32_t Board) {
  // A negative index arrives as a huge unsigned value, -1 as 4294967295, and is refused too.
  if (Board >= static_cast<uint32_t>(kBoardCount)) return 6;
  TBoardSettings& s = BoardSettings[Board];
  s = TBoardSettings{};
  s.BoardClass = 0;
  s.BoardClock = 40000000;
  s.KeepSetupCommands = 1;
  s.EmulateCommands = 0;
  s.FirmwareVersion = 0;
  s.HardwareId = 1;
  s.ModelCode = 0;
  s.AnalogExtensionId = 0;
  s.DigitalExtensionId = 0;
  s.TwoSlot = 0;
  s.EOCDelaySupport = 1;
  s.SampleRate = 10.0;
  s.EntriesPerScan = 0;
  s.SecondSlotEntries = 0;
  s.ResolutionOption = 0;
  for (auto& count : s.BankCounts) count = 0;
  return 0;
}

void ResetBoardSettings() {
  // Zeros, not defaults: BoardClock stays 0 until SetBoardSettingsDefaults runs again.
  for (auto& s : BoardSettings) s = TBoardSettings{};
  KernelDirectory.clear();
}
