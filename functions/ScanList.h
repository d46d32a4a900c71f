#pragma once
// The A/D scan list: the host's copy of the entries the DSP kernel samples in
// every scan, the per-board counts the other acquisition functions read
// (entries and data words per scan, conversions per scan, the per-bank
// layout), the software A/D settings and the per-board measurement state.
#include <cstdint>

#include "board/SETTINGS.h"

// What the caller fills in for one entry; sent to the DSP in this order.
struct TADChannelRecord {
  int32_t ChannelWord;     // bits 0..15 channel; bit 21 entry of type 1; bit 22 counter entry
  int32_t FlagsWord;       // sent as is; bit 21 clears AllSingle (first bank only)
  uint32_t BufferSize;     // DSP buffer size of the entry, limited by "MaxADBufferSize"
  int32_t HalfBufferSize;  // half of BufferSize
  int32_t OptionsWord;     // sent as is
};

// ChannelWord bits.
inline constexpr int32_t kChannelTypeOneBit = 0x200000;
inline constexpr int32_t kChannelCounterBit = 0x400000;
// FlagsWord bit that ends AllSingle.
inline constexpr int32_t kFlagsNotAllSingle = 0x200000;

// Entry types of TADScanEntry::EntryType.
inline constexpr int32_t kEntryPlain = 0;
inline constexpr int32_t kEntryTypeOne = 1;
inline constexpr int32_t kEntryCounter = 2;

// The host copy of one entry.
struct TADScanEntry {
  int32_t Channel;               // ChannelWord and 0xFFFF
  int32_t Gain;                  // as passed, unmasked
  int32_t Bipolar;               // as passed, unmasked
  int32_t EntryType;             // kEntryPlain, kEntryTypeOne, kEntryCounter
  int32_t SecondSlot;            // 1 when the entry was sent twice (two-slot counter entry)
  int32_t OversamplingExponent;  // the entry takes 2^exponent conversions
};

inline constexpr int32_t kMaxScanEntries = 1024;
inline constexpr int32_t kResetSoftwareDivider = 256;

struct TADScanList {
  uint8_t SoftwareMode;        // 1 = software A/D mode requested
  int32_t SoftwareDivider;     // handed to the burst-size rule
  uint8_t AllSingle;           // while 1, status bit 21 reports an overflow
  int32_t ConversionsPerScan;  // sum of 2^exponent over the kept plain entries
  int32_t EntryCount;          // entries kept in Entries, 0..1024
  TADScanEntry Entries[kMaxScanEntries];
};

// TMeasurementState::State values.
inline constexpr uint8_t kMeasurementIdle = 0;
inline constexpr uint8_t kMeasurementRunning = 2;
inline constexpr uint8_t kMeasurementConfigured = 3;

struct TMeasurementState {
  uint8_t State;          // kMeasurementIdle, kMeasurementRunning, kMeasurementConfigured
  int32_t ChannelCount;   // entries added since the last reset
};

// Per board index; all zero at program start (so AllSingle and
// SoftwareDivider are 0 until the board's first reset).
extern TADScanList ADScanLists[kBoardSlots];
extern TMeasurementState MeasurementStates[kBoardSlots];

// Appends an entry of the first converter bank (116/1); a counter entry on a
// two-slot board is sent twice. True when the DSP took it. A null record or
// a board that is not open gives false with nothing sent.
bool AD_AddChannel(int32_t Board, const TADChannelRecord* Channel, int32_t OversamplingExponent,
                   int32_t Gain, int32_t Bipolar);
// The same for the second converter bank (116/10); plain entries only.
bool AD_AddChannelBank2(int32_t Board, const TADChannelRecord* Channel,
                        int32_t OversamplingExponent, int32_t Gain, int32_t Bipolar);

// Stops a running board, resets the DSP's acquisition (116/2) and clears the
// host side whatever the DSP answered: the scan-list reset, both scan counts,
// the realtime function list, the measurement state. True when the DSP
// acknowledged.
bool AD_Reset(int32_t Board);

// Host side only (the DSP is switched by ConfigMeasure): 1 done, 0 board not
// open.
int32_t AD_EnableSoftwareMode(int32_t Board);
int32_t AD_SetSoftwareDivider(int32_t Board, int32_t Divider);

// The scan-list reset that AD_Reset and CT_Reset apply: header (software
// mode 0, divider 256, AllSingle 1, no conversions, no entries) and the four
// bank counts. The entries themselves, the two scan counts and the
// measurement state are left alone. Boards outside 0..15 are ignored.
void ResetADScanList(int32_t Board);

// Back to the program's start state: every scan list and measurement state
// all zero.
void ResetScanLists();
