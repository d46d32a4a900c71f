#pragma once
// Process-wide per-board state shared by every layer: one settings record per
// board index, the kernel directory, and the common board-index guard.
#include <cstdint>
#include <string>

// Board indices 0..15 are valid; the board table and the per-board storage
// blocks have one spare slot (16) that no function fills.
inline constexpr int32_t kBoardCount = 16;
inline constexpr int32_t kBoardSlots = 17;

// One board's identity, the switches of the command exchange and the
// acquisition bookkeeping. Fields, order and widths are fixed; a record stays
// all-zero until SetBoardSettingsDefaults gives it its defaults.
struct TBoardSettings {
  uint8_t BoardClass;          // 0..3, derived from the model code
  uint32_t BoardClock;         // Hz, base clock of the sample clock divider
  uint8_t KeepSetupCommands;   // while EmulateCommands: 1 sends vectors 115/118 to the board
  uint8_t EmulateCommands;     // 1: vectors 114, 116, 117 (and maybe 115, 118) answered locally
  uint32_t FirmwareVersion;
  uint32_t HardwareId;         // 194 (0xC2) marks the newer hardware generation
  uint32_t ModelCode;          // 7 bits
  uint32_t AnalogExtensionId;
  uint32_t DigitalExtensionId;
  uint8_t TwoSlot;             // scan entries can take a second slot
  uint8_t EOCDelaySupport;     // the converter takes an end-of-conversion delay
  double SampleRate;           // Hz, the rate last programmed
  int32_t EntriesPerScan;      // scan-list entries per scan that take one slot
  int32_t SecondSlotEntries;   // scan-list entries per scan that take a second slot
  uint8_t ResolutionOption;    // the board offers the alternative converter resolution
  int32_t BankCounts[4];       // scan-list entries per converter bank 0..3
};

extern TBoardSettings BoardSettings[kBoardCount];

// Directory of the kernel files and the loading window's logo files; empty
// until set, then ending in the path separator.
extern std::string KernelDirectory;

// True when 0 <= Board <= 15, the board has a board object and its device is
// open. The guard of every board-index function above the board layer.
bool IsBoardOpen(int32_t Board);

// Gives BoardSettings[Board] its defaults: 0, or 6 (nothing changed) for a
// board above 15.
int32_t SetBoardSettingsDefaults(uint32_t Board);

// Back to the program's start state: every record zero, KernelDirectory empty.
void ResetBoardSettings();
