#include "sim/SimSignals.h"

#include "sim/SimFlash.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace sim {
namespace {

constexpr int kRegModuleControl = 4;
constexpr int32_t kRegTrimControl = 30;
constexpr int32_t kRegTrimWord = 31;
constexpr int32_t kTrimSelect = 0x200000;  // bit 21 of register 30

constexpr int32_t kCodeMin = -(1 << 19);
constexpr int32_t kCodeMax = (1 << 19) - 1;

int32_t Saturate(double code) {
  if (!(code > kCodeMin)) return kCodeMin;  // NaN included
  if (code > kCodeMax) return kCodeMax;
  return static_cast<int32_t>(std::lround(code));
}

bool Bit(int32_t word, int bit) { return ((static_cast<uint32_t>(word) >> bit) & 1u) != 0; }

// The A/D converter variant: the type byte of the A/D group in the board
// information block the board was built with.
constexpr size_t kADTypeByte = kBlockAD + kResourceType;

}  // namespace

// What the four wipers of an A/D unit's potentiometer device trim, by the
// converter variant and the board family: the front ends differ, and the
// window labels the potentiometers to match.
std::array<SimSignals::Trim, 4> SimSignals::TrimWiring() const {
  using enum Trim;
  const std::vector<uint8_t>& block = board_.Profile().InfoBlock;
  const uint8_t adType = block.size() > kADTypeByte ? block[kADTypeByte] : 0;
  const bool twoUnit = board_.TwoUnitModel();
  switch (adType) {
    case 1:
      if (twoUnit) return {BipolarOffset, BipolarGain, UnipolarOffset, UnipolarGain};
      return {BipolarGain, BipolarOffset, UnipolarOffset, UnipolarGain};
    case 2:
      if (twoUnit) return {None, BipolarOffset, UnipolarOffset, BipolarGain};
      return {None, BipolarGain, BipolarOffset, UnipolarOffset};
    case 3:
      return {None, BipolarGain, BipolarOffset, UnipolarOffset};
    default:
      return {BipolarOffset, BipolarGain, UnipolarOffset, UnipolarGain};
  }
}

SimSignals::SimSignals(SimBoard& board) : board_(board) {
  // The factory positions from the profile's block (low bytes of big-endian
  // 16-bit fields): the first device carries A/D unit A; the second unit B on
  // two-unit models, else DAC A's fine gain and offset on wipers 0 and 1.
  const std::vector<uint8_t>& block = board_.Profile().InfoBlock;
  const auto lowByte = [&block](size_t field) -> int32_t {
    const size_t at = field + 1;
    const int32_t v = at < block.size() ? block[at] : 0;
    return v == 0 ? kWiperMid : v;
  };
  for (size_t w = 0; w < 4; ++w) {
    factory_[0][w] = lowByte(kBlockADPotentiometers + 2 * w);
    factory_[1][w] = board_.TwoUnitModel() ? lowByte(kBlockADPotentiometers + 8 + 2 * w)
                     : w < 2               ? lowByte(kBlockDACalibration + 2 * w)
                                           : kWiperMid;
  }
  wipers_ = factory_;
}

bool SimSignals::FourModule() const { return (board_.Register(kRegIdentity) & 0x7F) == 58; }

bool SimSignals::Differential() const {
  const int32_t r2 = board_.Register(kRegConverterControl);
  if (board_.TwoUnitModel()) return Bit(r2, 0);
  if (FourModule() && Bit(board_.Register(kRegModuleControl), 2)) return true;
  return Bit(r2, 19);
}

bool SimSignals::FullADResolution() const {
  return Bit(board_.Register(kRegConverterControl), board_.TwoUnitModel() ? 16 : 22);
}

bool SimSignals::FullDAResolution() const {
  return Bit(board_.Register(kRegConverterControl), board_.TwoUnitModel() ? 5 : 23);
}

int32_t SimSignals::OutputCode(int32_t channel) const {
  if (channel < 0 || channel >= kOutputs) return 0;
  int32_t code = std::clamp(outputCodes_[static_cast<size_t>(channel)], kCodeMin, kCodeMax);
  if (!FullDAResolution()) code &= ~0xF;
  return code;
}

double SimSignals::OutputVolts(int32_t channel) const {
  double volts = OutputCode(channel) / kCodesPerVolt;
  // The second potentiometer device trims D/A output 0 on boards without a
  // second A/D unit.
  if (channel == 0 && !board_.TwoUnitModel()) {
    volts = volts * (1.0 + (wipers_[1][0] - factory_[1][0]) * kGainPerStep) +
            (wipers_[1][1] - factory_[1][1]) * kOffsetPerStep;
  }
  return volts;
}

double SimSignals::InputVolts(int32_t channel, uint64_t micros) const {
  if (channel < 0 || channel >= kInputs) return 0.0;
  const double seconds = static_cast<double>(micros) / 1e6;
  const double hz = kWaveBaseHz + kWaveStepHz * channel;
  double volts = OutputVolts(channel % kOutputs) +
                 kWaveAmplitude * std::sin(2.0 * std::numbers::pi * hz * seconds);
  if (!Differential()) volts += kGroundOffset;
  return volts;
}

int32_t SimSignals::InputCode(int32_t channel, int32_t rangeCode, uint64_t micros) const {
  if (channel < 0 || channel >= kInputs) return 0;
  const int gain = (rangeCode >> 5) & 3;
  const bool unipolar = (rangeCode & 0x80) != 0;
  // A range whose offset or gain has no wiper of its own stays untrimmed.
  const size_t device = board_.TwoUnitModel() && channel >= 16 ? 1 : 0;
  const std::array<Trim, 4> wiring = TrimWiring();
  int32_t offsetSteps = 0, gainSteps = 0;  // away from the factory trim
  for (size_t w = 0; w < wiring.size(); ++w) {
    const int32_t steps = wipers_[device][w] - factory_[device][w];
    if (wiring[w] == (unipolar ? Trim::UnipolarOffset : Trim::BipolarOffset)) offsetSteps = steps;
    if (wiring[w] == (unipolar ? Trim::UnipolarGain : Trim::BipolarGain)) gainSteps = steps;
  }
  double volts = InputVolts(channel, micros) * static_cast<double>(1 << gain);
  volts = volts * (1.0 + gainSteps * kGainPerStep) + offsetSteps * kOffsetPerStep;
  const double code = unipolar ? kCodesPerVolt * (2.0 * volts - 10.0) : kCodesPerVolt * volts;
  int32_t value = Saturate(code);
  if (!FullADResolution()) value &= ~0xFF;  // 12 of the 20 bits
  return value;
}

int32_t SimSignals::LineOf(int32_t portWord, int32_t bit) const {
  const int32_t bits = BitsPerPortWord();
  if (portWord < 0 || bit < 0 || bit >= bits) return -1;
  const int32_t line = portWord * bits + bit;
  return line < kLines ? line : -1;
}

bool SimSignals::IsOutputLine(int32_t line) const {
  return line >= 0 && line < kLines && output_[static_cast<size_t>(line)];
}

bool SimSignals::LineLevel(int32_t line) const {
  if (IsOutputLine(line)) return latch_[static_cast<size_t>(line)];
  const int32_t partner = line ^ 8;
  return IsOutputLine(partner) && latch_[static_cast<size_t>(partner)];
}

int32_t SimSignals::PortValue(int32_t portWord) const {
  int32_t value = 0;
  for (int32_t bit = 0; bit < BitsPerPortWord(); ++bit) {
    const int32_t line = LineOf(portWord, bit);
    if (line >= 0 && LineLevel(line)) value |= 1 << bit;
  }
  return value;
}

bool SimSignals::Handle(SimBoard::Command& c) {
  const auto have = [&](size_t n) { return c.In.size() >= n; };
  const auto answer = [&](int32_t word) {
    board_.Answer(word);
    c.Done = true;
    return true;
  };
  switch (c.Vector) {
    case kVecADReadSingle:  // channel, range code, oversampling exponent
      // The model has no noise, so averaging 2^k conversions changes nothing.
      if (!have(3)) return true;
      lastSingleRead_ = board_.NowMicros();
      return answer(InputCode(c.In[0], c.In[1], lastSingleRead_));
    case kVecDASetValue: {  // channel, code
      if (!have(2)) return true;
      if (c.In[0] < 0 || c.In[0] >= kOutputs) return answer(kAnswerRefused);
      // The word arrives as 24 bits; the converter takes it as signed.
      outputCodes_[static_cast<size_t>(c.In[0])] = SignExtend24(static_cast<uint32_t>(c.In[1]));
      return answer(kAnswerOk);
    }
    case kVecTTLReadPort:  // port word index
      if (!have(1)) return true;
      if (board_.Fault().PortReadNeverAnswered) {
        c.Done = true;
        return true;
      }
      return answer(PortValue(c.In[0]));
    case kVecTTLWritePort: {  // port word index, value
      if (!have(2)) return true;
      if (c.In[0] < 0 || LineOf(c.In[0], 0) < 0) return answer(kAnswerRefused);
      for (int32_t bit = 0; bit < BitsPerPortWord(); ++bit) {
        const int32_t line = LineOf(c.In[0], bit);
        if (line >= 0) latch_[static_cast<size_t>(line)] = Bit(c.In[1], bit);
      }
      return answer(kAnswerOk);
    }
    case kVecTTLSetDirection: {  // line, direction (1 output, 0 input)
      if (!have(2)) return true;
      const int32_t line = c.In[0];
      const int32_t direction = c.In[1];
      if (line < 0 || line >= kLines || (direction != 0 && direction != 1)) return answer(kAnswerRefused);
      output_[static_cast<size_t>(line)] = direction == 1;
      return answer(kAnswerOk);
    }
    default:
      return false;
  }
}

// The potentiometer devices listen while bit 21 of register 30 is set and
// take the last word written to register 31 when it falls.
void SimSignals::OnRegisterWritten(int32_t n, int32_t value) {
  if (n == kRegTrimControl) {
    const bool selected = (value & kTrimSelect) != 0;
    if (potSelected_ && !selected && potWordPending_) {
      wipers_[0][static_cast<size_t>((potWord_ >> 8) & 3)] = potWord_ & 0xFF;
      wipers_[1][static_cast<size_t>((potWord_ >> 18) & 3)] = (potWord_ >> 10) & 0xFF;
    }
    if (selected != potSelected_) potWordPending_ = false;
    potSelected_ = selected;
  } else if (n == kRegTrimWord && potSelected_) {
    potWord_ = value;
    potWordPending_ = true;
  }
}

}  // namespace sim
