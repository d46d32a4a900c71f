/*
 * Carries out one-off exchanges with an open board: single A/D reads, D/A output, kernel register
 * access, and the input-mode and resolution bits of the converter control register. Board calls
 * test IsBoardOpen before they touch AdapterTable. The resolution setters go through
 * ReadDSPRegister and WriteDSPRegister and change only their own bits of the word read, with the
 * bit positions chosen by model code. The volt and code conversions need no board.
 */
#include "functions/SingleValues.h"

#include <cmath>
#include <limits>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"
#include "bringup/DSPFunctions_Level1.h"

namespace {

// Register 2 keeps its converter bits in two layouts: one for model codes 42
// and 74 ...
constexpr int32_t kBitInputModeAlt = 0;
constexpr int32_t kBitDAResolutionAlt = 5;
constexpr int32_t kBitResolutionOptionAlt = 15;
constexpr int32_t kBitADResolutionAlt = 16;
// ... and one for every other model code.
constexpr int32_t kBitLowResolution194 = 3;  // set with clearing bit 22 on hardware id 194
constexpr int32_t kBitInputMode = 19;
constexpr int32_t kBitADResolution = 22;
constexpr int32_t kBitDAResolution = 23;
constexpr uint32_t kHardwareId194 = 194;

bool AltLayout(int32_t Board) { return IsTwoUnitModel(BoardSettings[Board].ModelCode); }

int32_t WithBit(int32_t Value, int32_t Bit, bool On) {
  // The mask is unsigned so that shifting into bit 31 stays defined; Bit must be 0..31. Setting
  // bit 22 in 0x000008 gives 0x400008.
  const uint32_t mask = 1u << Bit;
  const uint32_t v = static_cast<uint32_t>(Value);
  return static_cast<int32_t>(On ? (v | mask) : (v & ~mask));
}

// The single read's words: channel, range code, oversampling exponent.
int32_t ReadSingle(int32_t Board, int32_t Channel, int32_t Oversampling, int32_t Gain, int32_t Bipolar,
                   int32_t& Value) {
  // Only bit 0 of Bipolar counts: 0 and 2 add the unipolar flag, 1 and 3 leave it out. Gain is not
  // masked here, so both callers limit it to 0..3 first.
  const int32_t range = (Gain << dsp::kRangeGainShift) + ((Bipolar & 1) == 0 ? dsp::kRangeUnipolar : 0);
  const int32_t out[3] = {Channel, range, Oversampling};
  int32_t answer = 0;
  const int32_t result = AdapterTable[Board]->C0(dsp::kVecADReadSingle, dsp::kNoCommandWord, out, 3, &answer, 1);
  // On failure Value keeps what the caller put there, which is how AD_ReadSingle comes to return
  // 0.
  if (result == kBoardOk) Value = answer;
  return result;
}

}  // namespace

int32_t AD_ReadSingle(int32_t Board, int32_t Channel, int32_t Oversampling, int32_t Gain, int32_t Bipolar) {
  if (!IsBoardOpen(Board)) return 0;
  // An out-of-range gain falls back to 0 here, whereas AD_ReadSingleEx refuses it with -2.
  if (Gain < 0 || Gain > 3) Gain = 0;
  int32_t value = 0;
  ReadSingle(Board, Channel, Oversampling, Gain, Bipolar, value);
  return value;
}

int32_t AD_ReadSingleEx(int32_t Board, int32_t Channel, int32_t Oversampling, int32_t Gain, int32_t Bipolar,
                        int32_t& Value) {
  if (!IsBoardOpen(Board)) return -1;
  // The unsigned cast lets one comparison reject both sides: -1 becomes 4294967295, which is above
  // 3.
  if (static_cast<uint32_t>(Gain) > 3 || static_cast<uint32_t>(Bipolar) > 3) return -2;
  return ReadSingle(Board, Channel, Oversampling, Gain, Bipolar, Value);
}

bool DA_SetValue(int32_t Board, int32_t Channel, int32_t Code) {
  if (!IsBoardOpen(Board)) return false;
  const int32_t out[2] = {Channel, Code};
  // Starts non-zero so that only a 0 from the DSP counts as accepted.
  int32_t answer = -1;
  if (AdapterTable[Board]->C0(dsp::kVecDASetValue, dsp::kNoCommandWord, out, 2, &answer, 1) != kBoardOk) return false;
  return answer == 0;
}

int32_t DA_VoltsToCode(float Volts) {
  // nearbyint rounds halves to the even neighbour in the default rounding
  // mode. A NaN or a value below the Int32 range cannot be an Int32 at all:
  // NaN gives 0 and the low side saturates, so no input is undefined.
  const double code = std::nearbyint(static_cast<double>(Volts) * ADCodesPerVolt);
  if (std::isnan(code)) return 0;
  // Limits are compared as doubles before the cast, since converting an out-of-range double is
  // undefined. Negative codes within Int32 pass through unlimited.
  if (code > kDACodeMax) return kDACodeMax;
  if (code < static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(code);
}

float AD_CodeToVolts(int32_t Code) { return static_cast<float>(Code / ADCodesPerVolt); }

// A result of 0 can mean a closed board, a failed read or a register that holds 0.
int32_t ReadDSPRegister(int32_t Board, int32_t N) {
  if (!IsBoardOpen(Board)) return 0;
  int32_t value = 0;
  if (AdapterTable[Board]->ReadRegister(N, value) != kBoardOk) return 0;
  return value;
}

int32_t WriteDSPRegister(int32_t Board, int32_t N, int32_t Value) {
  if (!IsBoardOpen(Board)) return kNotPossible;
  // Success is 1 here, not the adapter's kBoardOk.
  return AdapterTable[Board]->WriteRegister(N, Value) == kBoardOk ? 1 : kNotPossible;
}

bool AD_SetInputMode(int32_t Board, int32_t Mode) {
  if (!IsBoardOpen(Board)) return false;
  TDSP56301_PCIAdapter& a = *AdapterTable[Board];
  // Only bit 0 of Mode is used, so 2 clears the bit and 3 sets it.
  const int32_t bit = AltLayout(Board) ? kBitInputModeAlt : kBitInputMode;
  const int32_t result = (Mode & 1) != 0 ? a.SetRegisterBit(dsp::kRegConverterControl, bit)
                                         : a.ClearRegisterBit(dsp::kRegConverterControl, bit);
  return result == kBoardOk;
}

int32_t AD_SetResolution(int32_t Board, int32_t Select) {
  if (!IsBoardOpen(Board)) return kNotPossible;
  int32_t v = ReadDSPRegister(Board, dsp::kRegConverterControl);
  if (AltLayout(Board)) {
    v = WithBit(v, kBitADResolutionAlt, Select != 0);
    // This bit follows the board's settings record on each call, whatever Select is.
    v = WithBit(v, kBitResolutionOptionAlt, BoardSettings[Board].ResolutionOption != 0);
  } else if (Select != 0) {
    v = WithBit(v, kBitADResolution, true);  // bit 3 stays as it is
  } else {
    v = WithBit(v, kBitADResolution, false);
    // With hardware id 194, a register holding 0x400000 becomes 0x000008.
    if (BoardSettings[Board].HardwareId == kHardwareId194) v = WithBit(v, kBitLowResolution194, true);
  }
  WriteDSPRegister(Board, dsp::kRegConverterControl, v);
  return 0;
}

int32_t DA_SetResolution(int32_t Board, int32_t Select) {
  if (!IsBoardOpen(Board)) return kNotPossible;
  const int32_t v = ReadDSPRegister(Board, dsp::kRegConverterControl);
  // Select changes 0x20 in the alternative layout and 0x800000 in the other.
  WriteDSPRegister(Board, dsp::kRegConverterControl,
                   WithBit(v, AltLayout(Board) ? kBitDAResolutionAlt : kBitDAResolution, Select != 0));
  return 0;
}
