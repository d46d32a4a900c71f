#include "functions/ScanList.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "functions/Acquisition.h"
#include "functions/DSPFunctions.h"
#include "functions/REALTIME_SETTINGS.h"
#include "platform/Clock.h"

TADScanList ADScanLists[kBoardSlots];
TMeasurementState MeasurementStates[kBoardSlots];

namespace {

// The pause after stopping a running board before its acquisition is reset.
constexpr uint32_t kStopBeforeResetMs = 100;
// 2^exponent conversions: an exponent below 1 counts as one conversion, one
// above 30 as 2^30, so that the sum stays a defined 32-bit number.
constexpr int32_t kMaxCountedExponent = 30;

int32_t ConversionsOf(int32_t exponent) {
  if (exponent < 1) return 1;
  if (exponent > kMaxCountedExponent) exponent = kMaxCountedExponent;
  return int32_t{1} << exponent;
}

enum class Bank { First, Second };

// One bank word: which of the four segment counts a data word of this bank
// goes to depends on whether the other bank has started.
void CountBankWord(TBoardSettings& s, Bank bank) {
  if (bank == Bank::First) {
    ++s.BankCounts[s.BankCounts[2] == 0 ? 0 : 1];
  } else {
    ++s.BankCounts[s.BankCounts[1] == 0 ? 2 : 3];
  }
}

int32_t EntryTypeOf(int32_t channelWord) {
  if ((channelWord & kChannelCounterBit) != 0) return kEntryCounter;
  if ((channelWord & kChannelTypeOneBit) != 0) return kEntryTypeOne;
  return kEntryPlain;
}

bool AddEntry(int32_t Board, const TADChannelRecord* Channel, int32_t OversamplingExponent,
              int32_t Gain, int32_t Bipolar, Bank bank) {
  if (!IsBoardOpen(Board) || Channel == nullptr) return false;
  TADScanList& list = ADScanLists[Board];
  TBoardSettings& s = BoardSettings[Board];

  int32_t words[dsp::kChannelWords] = {
      ((Gain & 3) << dsp::kRangeGainShift) | ((Bipolar & 1) == 0 ? dsp::kRangeUnipolar : 0),
      Channel->ChannelWord,
      Channel->FlagsWord,
      static_cast<int32_t>(Channel->BufferSize),
      Channel->HalfBufferSize,
      Channel->OptionsWord,
      OversamplingExponent,
  };
  if (bank == Bank::First && (Channel->FlagsWord & kFlagsNotAllSingle) != 0) list.AllSingle = 0;

  // The entry is written at the next free position before the DSP is asked,
  // so a refused add leaves it there, uncounted, for the next add to
  // overwrite. A full list stores nothing more.
  const int32_t type = EntryTypeOf(Channel->ChannelWord);
  TADScanEntry* entry = nullptr;
  if (list.EntryCount >= 0 && list.EntryCount < kMaxScanEntries) {
    entry = &list.Entries[list.EntryCount];
    *entry = {Channel->ChannelWord & 0xFFFF, Gain, Bipolar, type, 0, OversamplingExponent};
  }
  // The second bank takes plain entries only.
  if (bank == Bank::Second && type != kEntryPlain) return false;

  // The registry value is read at every add, so a changed limit applies to
  // the next channel.
  const int32_t maxBuffer = ReadMaxADBufferSize();
  if (Channel->BufferSize > static_cast<uint32_t>(maxBuffer)) {
    words[3] = maxBuffer;
    words[4] = maxBuffer / 2;
  }

  TDSP56301_PCIAdapter& adapter = *AdapterTable[Board];
  const int32_t command = bank == Bank::First ? dsp::kCmdADAddChannel : dsp::kCmdADAddChannelBank2;
  int32_t answer = -1;
  if (adapter.C0(dsp::kVecAcquisition, command, words, dsp::kChannelWords, &answer, 1) != kBoardOk) {
    return false;
  }
  // A counter entry of a two-slot board takes a second slot: the same words
  // once more; the second answer decides.
  const bool twoSlot = bank == Bank::First && s.TwoSlot != 0 && type == kEntryCounter;
  if (twoSlot) {
    if (adapter.C0(dsp::kVecAcquisition, command, words, dsp::kChannelWords, &answer, 1) != kBoardOk) {
      return false;
    }
    if (entry != nullptr) entry->SecondSlot = 1;
  }
  if (answer != 0) return false;

  CountBankWord(s, bank);
  if (twoSlot) {
    CountBankWord(s, bank);
    ++s.SecondSlotEntries;
  } else {
    ++s.EntriesPerScan;
  }
  // Every accepted entry keeps its position, so that entry i describes the
  // i-th value of a scan for the block copy, counter entries included; only
  // plain A/D entries take conversions. At 1024 entries the list and the
  // conversion count stop growing while the scan counts go on.
  if (list.EntryCount >= 0 && list.EntryCount < kMaxScanEntries) {
    if (type == kEntryPlain) {
      const int64_t sum = int64_t{list.ConversionsPerScan} + ConversionsOf(OversamplingExponent);
      list.ConversionsPerScan = static_cast<int32_t>(
          std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
    }
    ++list.EntryCount;
  }
  TMeasurementState& state = MeasurementStates[Board];
  ++state.ChannelCount;
  state.State = kMeasurementConfigured;
  return true;
}

}  // namespace

bool AD_AddChannel(int32_t Board, const TADChannelRecord* Channel, int32_t OversamplingExponent,
                   int32_t Gain, int32_t Bipolar) {
  return AddEntry(Board, Channel, OversamplingExponent, Gain, Bipolar, Bank::First);
}

bool AD_AddChannelBank2(int32_t Board, const TADChannelRecord* Channel,
                        int32_t OversamplingExponent, int32_t Gain, int32_t Bipolar) {
  return AddEntry(Board, Channel, OversamplingExponent, Gain, Bipolar, Bank::Second);
}

void ResetADScanList(int32_t Board) {
  if (Board < 0 || Board >= kBoardCount) return;
  TADScanList& list = ADScanLists[Board];
  list.SoftwareMode = 0;
  list.SoftwareDivider = kResetSoftwareDivider;
  list.AllSingle = 1;
  list.ConversionsPerScan = 0;
  list.EntryCount = 0;
  for (int32_t& count : BoardSettings[Board].BankCounts) count = 0;
}

bool AD_Reset(int32_t Board) {
  if (!IsBoardOpen(Board)) return false;
  TMeasurementState& state = MeasurementStates[Board];
  if (state.State == kMeasurementRunning) {
    AD_Stop(Board);
    platform::Sleep(kStopBeforeResetMs);
  }
  int32_t answer = -1;
  const bool acknowledged =
      AdapterTable[Board]->C0(dsp::kVecAcquisition, dsp::kCmdADReset, nullptr, 0, &answer, 1) == kBoardOk &&
      answer == 0;
  // The host side is cleared whatever the DSP said.
  ResetADScanList(Board);
  BoardSettings[Board].EntriesPerScan = 0;
  BoardSettings[Board].SecondSlotEntries = 0;
  if (RealtimeFunctionLists[Board]) RealtimeFunctionLists[Board]->Clear();
  state.State = kMeasurementIdle;
  state.ChannelCount = 0;
  return acknowledged;
}

int32_t AD_EnableSoftwareMode(int32_t Board) {
  if (!IsBoardOpen(Board)) return 0;
  ADScanLists[Board].SoftwareMode = 1;
  return 1;
}

int32_t AD_SetSoftwareDivider(int32_t Board, int32_t Divider) {
  if (!IsBoardOpen(Board)) return 0;
  ADScanLists[Board].SoftwareDivider = Divider;
  return 1;
}

void ResetScanLists() {
  std::memset(static_cast<void*>(ADScanLists), 0, sizeof ADScanLists);
  std::memset(static_cast<void*>(MeasurementStates), 0, sizeof MeasurementStates);
}
