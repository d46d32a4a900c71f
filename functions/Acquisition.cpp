#include "functions/Acquisition.h"

#include <cstdint>
#include <string>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"
#include "board/TRACE.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/ScanList.h"
#include "platform/UserNotice.h"

namespace {

// Board class 1 can convert at most this many times per scan without the
// software A/D mode.
constexpr int32_t kMaxHardwareConversions = 255;
constexpr uint8_t kSoftwareModeBoardClass = 1;
// Burst base: the larger buffers of model codes 42 and 74.
constexpr int32_t kLargeBurstBase = 256;
constexpr int32_t kBurstBase = 128;
constexpr int32_t kMinBurstSize = 2;
constexpr int32_t kLargestPowerOfTwo = int32_t{1} << 30;

// A command of vector 116 that answers one status word: true when the
// exchange went through and the word is 0.
bool Acknowledged(int32_t Board, int32_t Command, const int32_t* Out = nullptr,
                  uint32_t OutLength = 0) {
  int32_t answer = -1;
  return AdapterTable[Board]->C0(dsp::kVecAcquisition, Command, Out, OutLength, &answer, 1) == kBoardOk &&
         answer == 0;
}

}  // namespace

int32_t NextPowerOfTwo(int32_t N) {
  if (N > kLargestPowerOfTwo) return kLargestPowerOfTwo;
  int32_t value = 1;
  while (value < N) value *= 2;
  return value;
}

bool AD_SendStart(int32_t Board) {
  if (!IsBoardOpen(Board)) return false;
  return Acknowledged(Board, dsp::kCmdADStart);
}

int32_t AD_SendSoftwareMode(int32_t Board) {
  if (!IsBoardOpen(Board)) return -1;
  return Acknowledged(Board, dsp::kCmdADSoftwareMode) ? 1 : -1;
}

int32_t AD_GetBurstFactor(int32_t Board) {
  if (!IsBoardOpen(Board)) return kNotPossible;
  int32_t factor = 0;
  if (AdapterTable[Board]->C0(dsp::kVecAcquisition, dsp::kCmdADGetBurstFactor, nullptr, 0, &factor, 1) !=
      kBoardOk) {
    return kNotPossible;
  }
  return factor;
}

int32_t AD_SetBurstSize(int32_t Board, int32_t Divider) {
  if (!IsBoardOpen(Board)) return -1;
  const int64_t base = IsTwoUnitModel(BoardSettings[Board].ModelCode) ? kLargeBurstBase : kBurstBase;
  // A failed read (0x55000000) is used like any other factor.
  uint32_t factor = static_cast<uint32_t>(AD_GetBurstFactor(Board));
  if (factor == 0) factor = 1;
  // A divider of 0 or below makes a product of 0 or below, which takes the
  // smallest size. Above it, a 32-bit factor times a 31-bit divider, twice,
  // needs all 64 bits unsigned.
  const uint64_t p = Divider > 0 ? 2 * uint64_t{factor} * static_cast<uint64_t>(Divider) : 0;
  int32_t size = 0;
  if (p <= static_cast<uint64_t>(base)) {
    size = NextPowerOfTwo(static_cast<int32_t>(p));
  } else {
    const int32_t q = static_cast<int32_t>(base / int64_t{factor});
    if (q > 0) {
      size = NextPowerOfTwo(q);
      if (size > q) size /= 2;
    }
  }
  if (size < kMinBurstSize) size = kMinBurstSize;
  return Acknowledged(Board, dsp::kCmdADSetBurstSize, &size, 1) ? 1 : -1;
}

int32_t ConfigMeasure(int32_t Board) {
  if (!IsBoardOpen(Board)) return kNotPossible;
  TADScanList& list = ADScanLists[Board];
  if (BoardSettings[Board].BoardClass == kSoftwareModeBoardClass &&
      list.ConversionsPerScan > kMaxHardwareConversions) {
    Trace(BoardPrefix(Board) + " enable software ad mode");
    list.SoftwareMode = 1;
  }
  if (list.SoftwareMode != 0) {
    if (AD_SendSoftwareMode(Board) != 1) return kNotPossible;
    if (AD_SetBurstSize(Board, list.SoftwareDivider) != 1) return kNotPossible;
  }
  int32_t answer[2] = {0, 0};
  if (AdapterTable[Board]->C0(dsp::kVecSetup, dsp::kCmdInitBurst, nullptr, 0, answer, 2) != kBoardOk) {
    return kNotPossible;
  }
  if (answer[1] != 0) {
    platform::ShowUserMessage(
        "Fehler: ConfigMeasure (InitBurst) lieferte keine Null als zweiten Wert, sondern 0x" +
        Hex8(static_cast<uint32_t>(answer[1])));
    return kNotPossible;
  }
  return 0;
}

bool AD_Start(int32_t Board) {
  if (!IsBoardOpen(Board)) return false;
  TMeasurementState& state = MeasurementStates[Board];
  if (state.State == kMeasurementRunning) return true;
  if (state.State != kMeasurementConfigured) return false;
  if (!AD_SendStart(Board)) return false;
  state.State = kMeasurementRunning;
  return true;
}

bool AD_Stop(int32_t Board) {
  if (!IsBoardOpen(Board)) return false;
  const bool acknowledged = Acknowledged(Board, dsp::kCmdADStop);
  MeasurementStates[Board].State = kMeasurementConfigured;
  return acknowledged;
}
