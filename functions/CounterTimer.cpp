#include "functions/CounterTimer.h"

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/DigitalPorts.h"
#include "functions/ScanList.h"
#include "functions/SingleValues.h"

TCounterChannel CounterChannelTable[kBoardSlots][kCounterChannels] = {};

namespace {

constexpr uint32_t kWordMask = 0xFFFFFF;  // a kernel register holds 24 bits
constexpr int32_t kWordBits = 24;

// Encoder shadow words of the second counter bank, one set for the whole
// process: the last values written to registers 182, 184, 183 and 186 by an
// encoder configuration. They are never read back from the board.
enum { kShadowLevel, kShadowHardwareReset, kShadowEncoderEdge, kShadowInterpolation };
uint32_t EncoderShadow[4] = {};

// Digital lines that carry the encoders' inputs.
constexpr int32_t kCounterOneInputLine = 22;
constexpr int32_t kEncoder0InputLines[3] = {19, 20, 21};
constexpr int32_t kDirectionInput = 0;

// Mode bits of counter channels 0 and 1 on the families without counter
// banks: channel 0 in register 2 (bits 11..13) and register 64 (bit 7),
// channel 1 in register 64 (bits 11..15).
constexpr uint32_t kCh0EdgeBit = 1u << 11;
constexpr uint32_t kCh0ModeBitLow = 1u << 12;
constexpr uint32_t kCh0ModeBitHigh = 1u << 13;
constexpr uint32_t kCh0Mode4Bit = 1u << 7;
constexpr uint32_t kCh1EdgeBit = 1u << 11;
constexpr uint32_t kCh1ModeBitLow = 1u << 12;
constexpr uint32_t kCh1ModeBitHigh = 1u << 13;
constexpr uint32_t kCh1Mode4Bit = 1u << 15;
constexpr uint32_t kCh1ModeField = 0x1Fu << 11;  // bits 11..15

// Second counter bank channels begin here.
constexpr int32_t kBank2FirstChannel = 5;

int32_t Read(int32_t Board, int32_t N) { return ReadDSPRegister(Board, N); }
void Write(int32_t Board, int32_t N, uint32_t Value) {
  // The result is not looked at: a failed write goes unnoticed and the
  // configuration still reports its own result.
  WriteDSPRegister(Board, N, static_cast<int32_t>(Value));
}
uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// A preset register of a channel.
int32_t PresetRegister(int32_t n) { return dsp::kRegCounterPresetBase + 2 * n; }

// The value of a preset register; on two-slot boards a wide preset goes out
// as its low 24 bits followed by its top 8 bits.
void WritePreset(int32_t Board, int32_t Register, int32_t Value, bool Split) {
  if (Split) {
    Write(Board, Register, U(Value) & kWordMask);
    Write(Board, Register, U(Value) >> kWordBits);
  } else {
    Write(Board, Register, U(Value));
  }
}

// The two-bit interpolation field of an encoder: "1x", "2x", "4x"; any other
// choice leaves the field 0.
uint32_t InterpolationField(int32_t Interpolation) {
  switch (Interpolation) {
    case 0: return 2;
    case 1: return 1;
    default: return 0;
  }
}

uint32_t WithBit(uint32_t v, uint32_t bit, bool on) { return on ? (v | bit) : (v & ~bit); }

// Channel bit cleared, then the flag shifted to the channel's position added.
uint32_t WithShiftedFlag(uint32_t v, int32_t flag, int32_t position) {
  return (v & ~(1u << position)) + (U(flag) << position);
}

uint32_t WithField(uint32_t v, int32_t position, uint32_t field) {
  return (v & ~(3u << position)) | (field << position);
}

// The parameters of one channel's configuration, as CT_ConfigChannel takes
// them after the board.
struct TCounterParameters {
  int32_t Channel;
  int32_t Mode;
  int32_t Preset;
  int32_t ModeValue;
  int32_t Edge;
  int32_t ClearFlag;
  int32_t HardwareReset;
  int32_t EncoderEdge;
  int32_t Interpolation;
  int32_t FinalFlag;
};

int32_t Refuse(TCounterChannel& record) {
  record.Enabled = 0;
  return kNotPossible;
}

// Model codes 28 and 44, and 42 and 74 for channels 0..4: mask registers
// with one bit per channel, a load strobe, one preset register per channel.
int32_t ConfigFirstBank(int32_t Board, const TCounterParameters& c, TCounterChannel& record) {
  const TBoardSettings& s = BoardSettings[Board];
  const uint32_t bit = 1u << c.Channel;
  const uint32_t r64 = U(Read(Board, dsp::kRegCounterMode0));
  const uint32_t r65 = U(Read(Board, dsp::kRegCounterMode1));
  const uint32_t r70 = U(Read(Board, dsp::kRegCounterLevel));
  const uint32_t r69 = U(Read(Board, dsp::kRegCounterFinal));

  if (c.Mode == kCounterModeVariant4) return 0;  // this family ignores the variant
  // Modes above 5, and negative ones alike, are not possible here; the record
  // keeps its enabled mark.
  if (c.Mode < 0 || c.Mode > kCounterModeEncoder) return kNotPossible;
  // A channel bit or an interpolation field beyond the 24-bit register word
  // cannot be set: such a configuration is refused rather than written
  // with its bits cut off (it would strobe or change nothing, or another
  // channel's field).
  if (c.Channel >= kWordBits) return Refuse(record);

  if (c.Mode == kCounterModeEncoder) {
    if (2 * c.Channel >= kWordBits) return Refuse(record);
    // Each encoder register is read afresh right before it is changed, the
    // level bits included.
    const uint32_t level = U(Read(Board, dsp::kRegCounterLevel));
    Write(Board, dsp::kRegCounterLevel, WithShiftedFlag(level, c.Edge, c.Channel));
    if (c.ClearFlag != 0) {
      Write(Board, dsp::kRegCounterLoadMask, bit);
      Write(Board, dsp::kRegCounterLoadStrobe, 1);
    }
    const uint32_t r72 = U(Read(Board, dsp::kRegEncoderA));
    Write(Board, dsp::kRegEncoderA, WithBit(r72, bit, c.HardwareReset != 1));
    const uint32_t r71 = U(Read(Board, dsp::kRegCounterEncoderEdge));
    Write(Board, dsp::kRegCounterEncoderEdge, WithShiftedFlag(r71, c.EncoderEdge, c.Channel));
    const uint32_t r74 = U(Read(Board, dsp::kRegEncoderB));
    Write(Board, dsp::kRegEncoderB, WithField(r74, 2 * c.Channel, InterpolationField(c.Interpolation)));
    return 0;
  }

  // Modes 0..3: bit 0 of the mode is the channel's bit in mask A, bit 1 in B.
  const uint32_t a = WithBit(r64, bit, (c.Mode & 1) != 0);
  const uint32_t b = WithBit(r65, bit, (c.Mode & 2) != 0);
  Write(Board, dsp::kRegCounterLoadMask, bit);
  Write(Board, dsp::kRegCounterLoadStrobe, 1);
  Write(Board, dsp::kRegCounterMode0, a & kWordMask);
  Write(Board, dsp::kRegCounterMode1, b & kWordMask);
  Write(Board, dsp::kRegCounterLevel, WithBit(r70, bit, c.Edge == 1) & kWordMask);

  const int32_t p = PresetRegister(c.Channel);
  if (c.Mode == kCounterModePulses) {
    WritePreset(Board, p, c.Preset, s.TwoSlot != 0);
  } else if (c.Mode == kCounterModeFrequency) {
    Write(Board, p, U(c.ModeValue));
    if (s.TwoSlot != 0) Write(Board, p, U(c.ModeValue));  // the same value again, not split
  }
  if (c.FinalFlag == 1) Write(Board, dsp::kRegCounterFinal, r69 | bit);
  return 0;
}

// Model codes 42 and 74, channels 5..31: the second bank's registers,
// indexed by the channel's position k in the bank.
int32_t ConfigSecondBank(int32_t Board, const TCounterParameters& c, TCounterChannel& record) {
  const TBoardSettings& s = BoardSettings[Board];
  const int32_t k = c.Channel - kBank2FirstChannel;
  record.Wide = (s.DigitalExtensionId & kWideBank2ExtensionMask) == kWideBank2ExtensionId ? 1 : 0;
  const uint32_t r176 = U(Read(Board, dsp::kRegBank2CounterMode0));
  const uint32_t r177 = U(Read(Board, dsp::kRegBank2CounterMode1));
  const uint32_t r182 = U(Read(Board, dsp::kRegBank2CounterLevel));
  const uint32_t r181 = U(Read(Board, dsp::kRegBank2CounterFinal));

  const int32_t mode = c.Mode & 0xFF;
  if (mode == kCounterModeVariant4) return 0;
  if (mode > kCounterModeEncoder) return Refuse(record);
  // Every register of this bank has the channel at bit k, the mode masks
  // included: the bank is laid out like the first one, shifted by five
  // channels. Bits and fields beyond the 24-bit word are refused, as in the
  // first bank.
  if (k >= kWordBits) return Refuse(record);
  const uint32_t bit = 1u << k;

  if (mode == kCounterModeEncoder) {
    if (2 * k >= kWordBits) return Refuse(record);
    uint32_t& level = EncoderShadow[kShadowLevel];
    level = WithShiftedFlag(level, c.Edge, k);
    Write(Board, dsp::kRegBank2CounterLevel, level);
    if (c.ClearFlag != 0) {
      Write(Board, dsp::kRegBank2CounterLoadMask, bit);
      Write(Board, dsp::kRegBank2CounterLoadStrobe, 1);
    }
    uint32_t& reset = EncoderShadow[kShadowHardwareReset];
    reset = WithBit(reset, bit, c.HardwareReset != 1);
    Write(Board, dsp::kRegBank2EncoderA, reset);
    uint32_t& edge = EncoderShadow[kShadowEncoderEdge];
    edge = WithShiftedFlag(edge, c.EncoderEdge, k);
    Write(Board, dsp::kRegBank2CounterEncoderEdge, edge);
    uint32_t& interpolation = EncoderShadow[kShadowInterpolation];
    interpolation = WithField(interpolation, 2 * k, InterpolationField(c.Interpolation));
    Write(Board, dsp::kRegBank2EncoderB, interpolation);
    return 0;
  }

  // Modes 0..3, without a load strobe in this bank.
  Write(Board, dsp::kRegBank2CounterMode0, WithBit(r176, bit, (mode & 1) != 0) & kWordMask);
  Write(Board, dsp::kRegBank2CounterMode1, WithBit(r177, bit, (mode & 2) != 0) & kWordMask);
  Write(Board, dsp::kRegBank2CounterLevel, WithBit(r182, bit, c.Edge == 1) & kWordMask);
  const int32_t p = PresetRegister(k);
  if (mode == kCounterModePulses) {
    Write(Board, p, U(c.Preset));  // one write, wide counters included
  } else if (mode == kCounterModeFrequency) {
    Write(Board, p, U(c.ModeValue));
  }
  if (c.FinalFlag == 1) Write(Board, dsp::kRegBank2CounterFinal, r181 | bit);
  return 0;
}

// An encoder channel of the families without counter banks: the encoder's
// set-up, then its count cleared when asked.
int32_t UseEncoder(int32_t Board, const TCounterParameters& c, int32_t Encoder, int32_t Mask,
                   TCounterChannel& record) {
  const int32_t r =
      CT_SetupEncoder(Board, Encoder, c.Edge, c.HardwareReset, c.EncoderEdge, c.Interpolation, c.ClearFlag);
  if (r != 0) {
    // The encoder was not set up, so there is no count to clear.
    record.Enabled = 0;
    return r;
  }
  if (c.ClearFlag == 1) CT_ClearCounter(Board, c.Channel, Mask);
  return 0;
}

// Every other model code: counter channels 0 and 1 with mode bits in
// registers 2 and 64, and up to two encoders on channels 1..5.
int32_t ConfigThirdGroup(int32_t Board, const TCounterParameters& c, TCounterChannel& record) {
  const TBoardSettings& s = BoardSettings[Board];
  const bool split = s.TwoSlot != 0;

  if (c.Channel == 0) {
    uint32_t r2 = U(Read(Board, dsp::kRegConverterControl));
    r2 = WithBit(r2 & ~(kCh0ModeBitLow | kCh0ModeBitHigh), kCh0EdgeBit, (c.Edge & 1) != 0);
    uint32_t r64 = U(Read(Board, dsp::kRegCounterMode0)) & ~kCh0Mode4Bit;
    switch (c.Mode) {
      case kCounterModeFrequency: r2 |= kCh0ModeBitHigh; break;
      case kCounterModeVariant2: r2 |= kCh0ModeBitLow; break;
      case kCounterModeVariant3: r2 |= kCh0ModeBitLow | kCh0ModeBitHigh; break;
      case kCounterModeVariant4: r64 |= kCh0Mode4Bit; break;
      default: break;  // pulses, the encoder mode and any other: no bit
    }
    Write(Board, dsp::kRegConverterControl, r2);
    Write(Board, dsp::kRegCounterMode0, r64);
    const int32_t p = PresetRegister(0);
    if (c.Mode == kCounterModePulses || c.Mode == kCounterModeVariant4) {
      WritePreset(Board, p, c.Preset, split);
      if (split) Write(Board, dsp::kRegCounterLoadStrobe, 1);
    } else if (c.Mode == kCounterModeFrequency) {
      Write(Board, p, U(c.ModeValue));
    }
    return 0;
  }

  const bool firmwareHasEncoders = s.FirmwareVersion >= kEncoderFirmware;
  if (c.Channel == 1) {
    if (c.Mode == kCounterModeEncoder && (!firmwareHasEncoders || s.KeepSetupCommands == 1)) {
      return Refuse(record);
    }
    TTL_SetDirection(Board, kCounterOneInputLine, kDirectionInput);
    uint32_t r64 = U(Read(Board, dsp::kRegCounterMode0)) & ~kCh1ModeField;
    if (c.Edge == 0) r64 |= kCh1EdgeBit;
    switch (c.Mode) {
      case kCounterModeFrequency: r64 |= kCh1ModeBitHigh; break;
      case kCounterModeVariant2: r64 |= kCh1ModeBitLow; break;
      case kCounterModeVariant3: r64 |= kCh1ModeBitLow | kCh1ModeBitHigh; break;
      case kCounterModeVariant4: r64 |= kCh1Mode4Bit; break;
      case kCounterModeEncoder:
        return UseEncoder(Board, c, 0, kEncoder0ClearMask, record);
      default: break;
    }
    Write(Board, dsp::kRegCounterMode0, r64);
    const int32_t p = PresetRegister(1);
    if (c.Mode == kCounterModePulses || c.Mode == kCounterModeVariant4) {
      WritePreset(Board, p, c.Preset, split);  // no strobe for this channel
    } else if (c.Mode == kCounterModeFrequency) {
      Write(Board, p, U(c.ModeValue));
    }
    return 0;
  }

  if (c.Channel > 5) return Refuse(record);
  // Channels 2..5 are encoder channels only.
  if (c.Mode != kCounterModeEncoder || !firmwareHasEncoders) return Refuse(record);
  const bool keep = s.KeepSetupCommands != 0;
  const bool newEncoders = s.HardwareId == kNewHardwareId && s.FirmwareVersion > kNewEncoderFirmware;
  const auto encoder = [&](int32_t e, int32_t mask) {
    return UseEncoder(Board, c, e, mask, record);
  };
  switch (c.Channel) {
    case 2:
      if (keep) return encoder(0, kEncoder0ClearMask);
      return newEncoders ? encoder(1, kEncoder1ClearMask) : 0;
    case 3:
      if (keep) return newEncoders ? encoder(1, kEncoder1ClearMask) : 0;
      return newEncoders ? 0 : Refuse(record);
    case 4:
      return newEncoders ? 0 : Refuse(record);
    default:  // 5
      return keep && newEncoders ? 0 : Refuse(record);
  }
}

}  // namespace

int32_t CT_ConfigChannel(int32_t Board, int32_t Channel, int32_t Mode, int32_t Preset,
                         int32_t ModeValue, int32_t Edge, int32_t ClearFlag, int32_t HardwareReset,
                         int32_t EncoderEdge, int32_t Interpolation, int32_t FinalFlag) {
  if (!IsBoardOpen(Board) || Channel < 0 || Channel >= kCounterChannels) return kNotPossible;
  const TBoardSettings& s = BoardSettings[Board];
  TCounterChannel& record = CounterChannelTable[Board][Channel];
  record = TCounterChannel{};
  record.Channel = Channel;
  record.Mode = static_cast<uint8_t>(Mode & 0xFF);
  record.Enabled = 1;
  record.Wide = s.TwoSlot;

  const uint32_t model = s.ModelCode;
  const bool banked = IsTwoUnitModel(model);
  const TCounterParameters c{Channel,   Mode,          Preset,      ModeValue,     Edge,
                            ClearFlag, HardwareReset, EncoderEdge, Interpolation, FinalFlag};
  if (banked && Channel >= kBank2FirstChannel) return ConfigSecondBank(Board, c, record);
  if (banked || model == 28 || model == 44) return ConfigFirstBank(Board, c, record);
  return ConfigThirdGroup(Board, c, record);
}

int32_t CT_SetupEncoder(int32_t Board, int32_t Encoder, int32_t Edge, int32_t HardwareReset,
                        int32_t EncoderEdge, int32_t Interpolation, int32_t ClearFlag) {
  (void)ClearFlag;  // the caller clears the count
  if (!IsBoardOpen(Board)) return kEncoderBoardNotOpen;
  const bool hardwareResetInput = (HardwareReset & 1) != 0;
  if (Encoder == 0) {
    for (int32_t line : kEncoder0InputLines) TTL_SetDirection(Board, line, kDirectionInput);
    uint32_t v = U(Read(Board, dsp::kRegEncoderB)) & ~(0x1Fu << 2);  // bits 2..6
    v |= (U(EncoderEdge) & 1) << 4;
    if (!hardwareResetInput) v |= 1u << 6;
    v |= (U(Edge) & 1) << 5;
    v |= 1u << 7;  // encoder on
    if (Interpolation == 0) v |= 1u << 3;
    if (Interpolation == 1) v |= 1u << 2;
    Write(Board, dsp::kRegEncoderB, v);
    return 0;
  }
  if (Encoder == 1) {
    uint32_t v = U(Read(Board, dsp::kRegEncoderA)) & ~0x1Fu;  // bits 0..4
    v |= (U(EncoderEdge) & 1) << 2;
    if (!hardwareResetInput) v |= 1u << 4;
    v |= (U(Edge) & 1) << 3;
    v |= 1u << 5;  // encoder on
    if (Interpolation == 0) v |= 1u << 1;
    if (Interpolation == 1) v |= 1u << 0;
    Write(Board, dsp::kRegEncoderA, v);
    return 0;
  }
  return kEncoderUnknown;
}

int32_t CT_ClearCounter(int32_t Board, int32_t Channel, int32_t Mask) {
  if (!IsBoardOpen(Board) || BoardSettings[Board].BoardClass != 2) return -1;
  TDSP56301_PCIAdapter& a = *AdapterTable[Board];
  if (BoardSettings[Board].HardwareId == kNewHardwareId) {
    a.WriteRegister(dsp::kRegCounterLoadMask, Mask);
    a.WriteRegister(dsp::kRegCounterLoadStrobe, Mask);
  } else if (Channel >= 0 && Channel < kCounterChannels) {
    // Only a channel of the counter table has a preset register; for any
    // other number nothing is written.
    a.WriteRegister(PresetRegister(Channel), 0);
  }
  return -1;
}

int32_t JoinWideCounterWords(int32_t First, int32_t Second) {
  const uint32_t w1 = U(First), w2 = U(Second);
  const uint32_t v = (w1 & 0x800000) != 0 ? ((w1 & 0xFFFF) << 16) | (w2 & 0xFFFF)
                                          : ((w2 & 0xFFFF) << 16) | (w1 & 0xFFFF);
  return static_cast<int32_t>(v);
}

int32_t CT_ReadCounter(int32_t Board, int32_t Channel) {
  if (!IsBoardOpen(Board) || Channel < 0 || Channel >= kCounterChannels) return kNotPossible;
  const uint32_t n = BoardSettings[Board].TwoSlot != 0 ? 2 : 1;
  int32_t words[2] = {0, 0};
  if (AdapterTable[Board]->C0(dsp::kVecCTReadCounter, dsp::kNoCommandWord, &Channel, 1, words, n) != kBoardOk) {
    return kNotPossible;
  }
  return n == 1 ? words[0] : JoinWideCounterWords(words[0], words[1]);
}

bool CT_Reset(int32_t Board) {
  if (!IsBoardOpen(Board)) return false;
  int32_t answer = -1;
  const bool ok =
      AdapterTable[Board]->C0(dsp::kVecCounter, dsp::kCmdCTReset, nullptr, 0, &answer, 1) == kBoardOk && answer == 0;
  for (TCounterChannel& record : CounterChannelTable[Board]) {
    record.Channel = 0;
    record.Mode = 0;
    record.Enabled = 0;
  }
  ResetADScanList(Board);
  return ok;
}

void ResetCounterTimer() {
  for (auto& board : CounterChannelTable) {
    for (TCounterChannel& record : board) record = TCounterChannel{};
  }
  for (uint32_t& w : EncoderShadow) w = 0;
}
