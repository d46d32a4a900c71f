#include "functions/SampleClock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"
#include "board/TRACE.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/ScanList.h"
#include "functions/SingleValues.h"

namespace {

// The stored rate while a new one is being programmed.
constexpr double kRateWhileProgramming = 5.0;
// The divider takes 24 bits; after the first halving the prescaler search
// stops at 23 bits.
constexpr double kDividerLimit = 16777215.0;
constexpr double kPrescaledDividerLimit = 8388607.0;
// The prescaler code is a DSP word: at most 24 halvings.
constexpr uint32_t kMaxPrescalerCode = 0xFFFFFF;
// Below this many conversions per second (rate x entries) register 242's
// bit 0 is set on converters without an EOC delay.
constexpr uint32_t kRateFlagLimit = 100000;
constexpr int32_t kRateFlagBit = 0x1;

// Newer register-242 format: bit 23 marks it, bits 0..9 the delay in 100 ns.
constexpr int32_t kNewFormatMark = 0x800000;
constexpr int32_t kNewFormatMinUnits = 3;
constexpr int32_t kNewFormatMaxUnits = 1023;
// The older format cannot take more than this.
constexpr int32_t kOldFormatMaxDelayNs = 15000;

// The EOC delay that AD_SetTriggerMode computes: the time per conversion
// less the converter's own time, less a margin, at least the minimum.
constexpr int32_t kMinTriggerDelayNs = 300;
constexpr double kConverterRate = 500000.0;
constexpr double kConverterStepNs = 300.0;
constexpr int64_t kDelayMarginNs = 30;

std::string Decimal(int64_t v) { return std::to_string(v); }

// Rounding to the nearest integer with halves to the even neighbour, limited
// to what a 32-bit number holds.
int64_t RoundedToInt64(double v) {
  const double r = std::nearbyint(v);
  if (!(r > -9.0e18)) return std::numeric_limits<int64_t>::min();
  if (!(r < 9.0e18)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(r);
}

}  // namespace

int32_t AD_ProgramSampleClock(int32_t Board, double Rate, uint8_t Flag) {
  (void)Flag;
  if (!IsBoardOpen(Board)) return kNotPossible;
  TBoardSettings& s = BoardSettings[Board];
  s.SampleRate = kRateWhileProgramming;
  // A rate of 0, a negative one, infinity or NaN has no clock setting: it is
  // treated like a failed exchange (nothing sent, the rate stays 5.0).
  if (!std::isfinite(Rate) || !(Rate > 0.0)) return 0;

  double q = static_cast<double>(s.BoardClock) / Rate;
  uint32_t code = 0;
  if (q > kDividerLimit) {
    code = 1;
    q /= 2.0;
  }
  if (q > kDividerLimit) {
    while (q > kPrescaledDividerLimit) {
      // A rate this low would need a prescaler code wider than a DSP word.
      if (code >= kMaxPrescalerCode) return 0;
      q /= 2.0;
      code = code * 2 + 1;
    }
  }
  // Rates above the board clock would give a negative divider (the slowest
  // clock once sent as a 24-bit word): the fastest divider, 0, is sent
  // instead.
  const int32_t divider = static_cast<int32_t>(std::max<int64_t>(RoundedToInt64(q - 1.0), 0));

  const int32_t out[2] = {divider, static_cast<int32_t>(code)};
  int32_t answer = 0;
  if (AdapterTable[Board]->C0(dsp::kVecAcquisition, dsp::kCmdADSampleClock, out, 2, &answer, 1) !=
      kBoardOk) {
    return 0;
  }
  s.SampleRate = Rate;

  if (s.EOCDelaySupport == 0) {
    // The conversion rate as the kernel's flag wants it: a 32-bit product,
    // compared unsigned.
    const int64_t rounded = std::clamp<int64_t>(RoundedToInt64(Rate), 0, 0xFFFFFFFF);
    const uint32_t entries = static_cast<uint32_t>(s.EntriesPerScan) +
                             static_cast<uint32_t>(s.SecondSlotEntries);
    const uint32_t conversions = static_cast<uint32_t>(rounded) * entries;
    int32_t r = ReadDSPRegister(Board, dsp::kRegEOCDelay);
    r = conversions < kRateFlagLimit ? (r | kRateFlagBit) : (r & ~kRateFlagBit);
    WriteDSPRegister(Board, dsp::kRegEOCDelay, r);
  }
  return divider;
}

bool AD_SetSampleRate(int32_t Board, double Rate, uint8_t Flag) {
  (void)Flag;
  return AD_ProgramSampleClock(Board, Rate, 1) != kNotPossible;
}

int32_t AD_SetEOCDelay(int32_t Board, int32_t DelayNs) {
  if (!IsBoardOpen(Board)) return -1;
  if (DelayNs < 0) return -2;
  if (DelayNs == 0) return 0;

  int32_t word = 0;
  int32_t real = 0;
  if (BoardSettings[Board].FirmwareVersion > kEOCDelayNewFormatFirmware) {
    const int32_t units = std::clamp(DelayNs / 100, kNewFormatMinUnits, kNewFormatMaxUnits);
    word = kNewFormatMark | units;
    real = units * 100;
  } else {
    DelayNs = std::min(DelayNs, kOldFormatMaxDelayNs);
    // The largest expressible delay not above the one asked for; 100 ns
    // when even that is too long.
    int32_t v = ADEOCDelayTable.front();
    for (const int32_t t : ADEOCDelayTable) {
      if (t > DelayNs) break;
      v = t;
    }
    const int32_t c20 = v / 20000;
    const int32_t c1000 = (v - c20 * 20000) / 1000;
    const int32_t c100 = (v - c20 * 20000 - c1000 * 1000) / 100;
    word = c100;
    if (c1000 != 0) word |= 0x8 | (c1000 << 4);
    if (c20 != 0) word |= 0x80 | (c20 << 8);
    real = v;
  }

  const int32_t result = AdapterTable[Board]->WriteRegister(dsp::kRegEOCDelay, word);
  Trace(BoardPrefix(Board) + " AD-EOC-Delay " + Decimal(DelayNs) + " ns (real: " +
        Decimal(real) + (result == kBoardOk ? ") " : ") failed!!!"));
  return result;
}

bool AD_SetTriggerMode(int32_t Board, bool ModeBit23, bool ModeBit22, bool ExternalClock,
                       bool ModeBit1, bool ModeBit2) {
  if (!IsBoardOpen(Board)) return false;
  int32_t mode = 0;
  if (ModeBit23) mode |= 1 << 23;
  if (ModeBit23 && ModeBit22) mode |= 1 << 22;
  if (ExternalClock) mode |= 1 << 0;
  if (ModeBit1) mode |= 1 << 1;
  if (ModeBit2) mode |= 1 << 2;
  int32_t answer = -1;
  const bool accepted =
      AdapterTable[Board]->C0(dsp::kVecSetup, dsp::kCmdTriggerMode, &mode, 1, &answer, 1) == kBoardOk &&
      answer == 0;

  const TBoardSettings& s = BoardSettings[Board];
  if (s.EOCDelaySupport == 1) {
    int64_t delay = kMinTriggerDelayNs;
    const int64_t k = int64_t{ADScanLists[Board].ConversionsPerScan} + 2 * int64_t{s.SecondSlotEntries};
    if (s.SampleRate > 0.0 && k > 0) {
      const int64_t t = RoundedToInt64(1e9 / (static_cast<double>(k) * s.SampleRate));
      const double converter = kConverterRate - kConverterStepNs * static_cast<double>(k + 1);
      const int64_t u = converter > 0.0 ? RoundedToInt64(1e9 / converter) : 0;
      // Saturating: a rate of a few scans per hour must not wrap around.
      const int64_t d = t > std::numeric_limits<int64_t>::max() / 2 ? t : t - u - kDelayMarginNs;
      delay = std::clamp<int64_t>(d, kMinTriggerDelayNs, std::numeric_limits<int32_t>::max());
    }
    AD_SetEOCDelay(Board, static_cast<int32_t>(delay));
  }
  return accepted;
}
