/*
 * Works out counter values from the clock at the moment they are asked for; nothing ticks in
 * between. Each source keeps a kind, a preset and the time it was last loaded, and Raw derives the
 * count from these and the input rate. Register writes arrive through OnRegisterWritten, which
 * settles encoder marks, strobes and presets, while Refresh derives the kinds from the board's
 * register file. That file must therefore hold the new value before the call. Handle serves the
 * read and reset commands.
 */
#include "sim/SimCounters.h"

#include <cmath>

#include "sim/SimFlash.h"

namespace sim {
namespace {

constexpr uint32_t kWord = 0xFFFFFF;
constexpr size_t kKeepSetupNumber = kBlockDescriptorA + kDescriptorNumbers;  // its first number (24 bits)
constexpr uint32_t kKeepSetupAbove = 0x10000;

// Counter registers (see the header for their layout).
constexpr int32_t kRegMaskA = 64, kRegMaskB = 65, kRegLoadStrobe = 67;  // 66 holds the strobe mask
constexpr int32_t kRegEncoderEdge = 71, kRegEncoderA = 72, kRegEncoderB = 74;
constexpr int32_t kRegPresetFirst = 81, kRegPresetLast = 81 + 2 * 31;
constexpr int32_t kBank2Offset = 112;  // 176 = 64 + 112 ...
constexpr int32_t kRegBank2First = 176, kRegBank2Last = 186;
constexpr int32_t kBankFirst = 64, kBankLast = 74;
constexpr int32_t kBank2FirstChannel = 5;

// The interpolation of a counter-bank encoder field: 2 "1x", 1 "2x", 0 "4x".
int32_t FieldFactor(uint32_t field) {
  switch (field & 3) {
    case 0: return 4;
    case 1: return 2;
    default: return 1;
  }
}

}  // namespace

SimCounters::SimCounters(SimBoard& board) : board_(board) {
  // Channel 0 starts at 1000 Hz, channel 3 at 4000 Hz: each input has its own rate, so values read
  // from two channels can be told apart.
  for (int n = 0; n < kChannels; ++n) rates_[static_cast<size_t>(n)] = 1000.0 * (n + 1);
}

int32_t SimCounters::HardwareId() const { return (board_.Profile().Register0 >> 8) & 0xFF; }

// On banked models each channel is its own source with a mode set by mask bits. The others have
// two counters and two encoders, which SourceOf assigns to channels.
bool SimCounters::Banked() const {
  const int32_t m = board_.ModelCode();
  return m == 28 || m == 44 || board_.TwoUnitModel();
}

bool SimCounters::SecondBank() const { return board_.TwoUnitModel(); }

bool SimCounters::KeepsSetup() const {
  const std::vector<uint8_t>& flash = board_.Flash();
  const size_t at = kBoardInfoInFlash + kKeepSetupNumber;
  // Flash too short to hold the number counts as keeping the setup. The number is stored most
  // significant byte first; 0x010000 is still below the limit, 0x010001 is above it.
  if (flash.size() < at + 3) return true;
  const uint32_t number = (uint32_t{flash[at]} << 16) | (uint32_t{flash[at + 1]} << 8) | flash[at + 2];
  return number > kKeepSetupAbove;
}

void SimCounters::SetInputRate(int32_t channel, double hz) {
  if (channel < 0 || channel >= kChannels) return;
  // What the sources on this input counted so far is kept; the new rate
  // applies from now on.
  const uint64_t now = board_.NowMicros();
  for (int s = 0; s < static_cast<int>(counters_.size()); ++s) {
    if (RateChannel(s) != channel) continue;
    Counter& c = counters_[static_cast<size_t>(s)];
    // Raw must run while the old rate is still in place. After 2 s at 1000 Hz a pulse counter gets
    // 2000 added to its preset and goes on from there. Frequency and Off are left out because Raw
    // gives no count for them, and storing it would destroy the preset.
    if (c.kind != Kind::Frequency && c.kind != Kind::Off) c.preset = Raw(s, now);
    c.since = now;
  }
  rates_[static_cast<size_t>(channel)] = hz > 0 ? hz : 0;
}

double SimCounters::InputRate(int32_t channel) const {
  return channel >= 0 && channel < kChannels ? rates_[static_cast<size_t>(channel)] : 0;
}

// An encoder of the families without counter banks counts the input of the
// channel that shows it.
int32_t SimCounters::RateChannel(int source) const {
  // Must agree with SourceOf: the encoders show on channels 2 and 3 when the setup is kept,
  // otherwise on 1 and 2.
  const int32_t shift = KeepsSetup() ? 1 : 0;
  if (source == kEncoder0) return 1 + shift;
  if (source == kEncoder1) return 2 + shift;
  return source;
}

double SimCounters::RateOf(int source) const { return rates_[static_cast<size_t>(RateChannel(source))]; }

// Gives -1 for a channel that shows nothing, which Raw turns into 0. Without a kept setup, encoder
// 0 displaces the counter on channel 1 while it is enabled; with one, channel 1 keeps its counter
// and encoder 0 appears on channel 2.
int SimCounters::SourceOf(int32_t channel) const {
  if (channel < 0 || channel >= kChannels) return -1;
  if (Banked()) return channel;
  const bool keep = KeepsSetup();
  const bool e0 = counters_[kEncoder0].kind == Kind::Encoder;
  const bool e1 = counters_[kEncoder1].kind == Kind::Encoder;
  switch (channel) {
    case 0: return 0;
    case 1: return !keep && e0 ? kEncoder0 : 1;
    case 2:
      if (keep) return e0 ? kEncoder0 : -1;
      return e1 ? kEncoder1 : -1;
    case 3: return keep && e1 ? kEncoder1 : -1;
    default: return -1;
  }
}

// Mode of a counter-bank channel from its mask bits, or the encoder.
SimCounters::Kind SimCounters::BankKind(int32_t channel) const {
  // The encoder mark outranks the mask bits, which may still hold an earlier mode.
  if (encoder_[static_cast<size_t>(channel)]) return Kind::Encoder;
  const bool second = SecondBank() && channel >= kBank2FirstChannel;
  // The second bank numbers its bits from channel 5, so channel 7 is bit 2 of registers 176 and
  // 177. Registers have 24 bits, and a channel beyond them can only count pulses.
  const int32_t bit = second ? channel - kBank2FirstChannel : channel;
  if (bit >= 24) return Kind::Pulses;
  const int32_t offset = second ? kBank2Offset : 0;
  const uint32_t a = (static_cast<uint32_t>(board_.Register(kRegMaskA + offset)) >> bit) & 1;
  const uint32_t b = (static_cast<uint32_t>(board_.Register(kRegMaskB + offset)) >> bit) & 1;
  switch (a | (b << 1)) {
    case 1: return Kind::Frequency;
    case 2: return Kind::Timer;
    case 3: return Kind::Down;
    default: return Kind::Pulses;
  }
}

int32_t SimCounters::BankFactor(int32_t channel) const {
  const bool second = SecondBank() && channel >= kBank2FirstChannel;
  const int32_t k = second ? channel - kBank2FirstChannel : channel;
  // Two bits a channel give room for 12 fields: channel 3 uses bits 6 and 7. Channels beyond that
  // get factor 1.
  if (k >= 12) return 1;
  const auto field = static_cast<uint32_t>(board_.Register(kRegEncoderB + (second ? kBank2Offset : 0))) >> (2 * k);
  return FieldFactor(field);
}

void SimCounters::Load(int source, int64_t preset) {
  Counter& c = counters_[static_cast<size_t>(source)];
  c.preset = preset;
  c.since = board_.NowMicros();
}

// Kinds from the registers; a channel whose kind changes starts again from
// its preset.
void SimCounters::Refresh() {
  // The wanted kinds are built in a copy and compared at the end. A register write that leaves a
  // source's kind and factor alone thus does not disturb its running count.
  std::array<Counter, 34> want = counters_;
  for (Counter& c : want) {
    c.kind = Kind::Off;
    c.factor = 1;
  }
  if (Banked()) {
    for (int n = 0; n < kChannels; ++n) {
      Counter& c = want[static_cast<size_t>(n)];
      c.kind = BankKind(n);
      if (c.kind == Kind::Encoder) c.factor = BankFactor(n);
    }
  } else {
    const auto r2 = static_cast<uint32_t>(board_.Register(kRegConverterControl));
    const auto r64 = static_cast<uint32_t>(board_.Register(kRegMaskA));
    const auto r72 = static_cast<uint32_t>(board_.Register(kRegEncoderA));
    const auto r74 = static_cast<uint32_t>(board_.Register(kRegEncoderB));
    // The arguments are masked bits, so they are tested against 0 and not 1. Both mode bits
    // together must be tested first, and the third bit matters only when both are clear.
    const auto kindOf = [](uint32_t low, uint32_t high, uint32_t four) {
      if (low != 0 && high != 0) return Kind::Down;
      if (high != 0) return Kind::Frequency;
      if (low != 0) return Kind::Timer;
      if (four != 0) return Kind::BothEdges;
      return Kind::Pulses;
    };
    want[0].kind = kindOf(r2 & (1u << 12), r2 & (1u << 13), r64 & (1u << 7));
    want[1].kind = kindOf(r64 & (1u << 12), r64 & (1u << 13), r64 & (1u << 15));
    if ((r74 & (1u << 7)) != 0) {
      want[kEncoder0].kind = Kind::Encoder;
      // The "1x" bit wins over the "2x" bit; with neither set the encoder counts "4x".
      want[kEncoder0].factor = (r74 & (1u << 3)) != 0 ? 1 : (r74 & (1u << 2)) != 0 ? 2 : 4;
    }
    if ((r72 & (1u << 5)) != 0) {
      want[kEncoder1].kind = Kind::Encoder;
      want[kEncoder1].factor = (r72 & (1u << 1)) != 0 ? 1 : (r72 & (1u << 0)) != 0 ? 2 : 4;
    }
  }
  for (int s = 0; s < static_cast<int>(counters_.size()); ++s) {
    Counter& c = counters_[static_cast<size_t>(s)];
    const Counter& w = want[static_cast<size_t>(s)];
    if (c.kind != w.kind || c.factor != w.factor) {
      c.kind = w.kind;
      c.factor = w.factor;
      Load(s, c.preset);
    }
  }
}

// Encoder marks of the counter-bank channels, from what a write to a bank
// register changed and from the load strobe just before it.
void SimCounters::BankRegisterWritten(int32_t n, int32_t old, int32_t value, uint32_t strobed) {
  const bool second = n >= kRegBank2First;
  const int32_t reg = second ? n - kBank2Offset : n;
  const int32_t first = second ? kBank2FirstChannel : 0;
  // A single bank covers the channels from 0 up; on two-unit boards the first bank ends at channel
  // 4 and the second takes the rest. The mark below also stops at 24 bits.
  const int32_t count = second ? kChannels - kBank2FirstChannel : (SecondBank() ? kBank2FirstChannel : kChannels);
  const auto changed = (static_cast<uint32_t>(old) ^ static_cast<uint32_t>(value)) & kWord;
  const auto mark = [&](uint32_t bits, bool encoder) {
    for (int32_t k = 0; k < count && k < 24; ++k) {
      if ((bits >> k) & 1) encoder_[static_cast<size_t>(first + k)] = encoder;
    }
  };
  switch (reg) {
    case kRegMaskA:
    case kRegMaskB:
      // Writing a mask register with the value it already has changes no bits. The strobe just
      // before it then still tells which channels were meant, and they stop being encoders.
      mark(changed | strobed, false);
      break;
    case kRegEncoderEdge:
      mark(changed, true);
      break;
    case kRegEncoderA:
      mark(changed | strobed, true);
      break;
    case kRegEncoderB: {
      uint32_t fields = 0;
      // Folds each two-bit field into one bit per channel: a change of 0xC0 gives field bit 3,
      // which is channel 3, or channel 8 in the second bank.
      for (int32_t k = 0; k < 12; ++k) {
        if ((changed >> (2 * k)) & 3) fields |= 1u << k;
      }
      mark(fields, true);
      break;
    }
    default:
      break;
  }
}

// 67 = 1 after 66 = mask (179 after 178 in the second bank) loads the named
// channels from their presets; on hardware id 194, 67 = mask after 66 =
// mask clears them.
void SimCounters::StrobeWritten(int32_t n, int32_t value) {
  const bool second = n != kRegLoadStrobe;
  // The mask register lies directly below its strobe register in both banks.
  const auto mask = static_cast<uint32_t>(board_.Register(n - 1)) & kWord;
  if (value == 1) {
    if (!Banked()) {
      Load(0, counters_[0].preset);  // the strobe of channel 0's wide preset
      return;
    }
    const int32_t first = second ? kBank2FirstChannel : 0;
    for (int32_t k = 0; k < 24 && first + k < kChannels; ++k) {
      if ((mask >> k) & 1) Load(first + k, counters_[static_cast<size_t>(first + k)].preset);
    }
    // Remembered for OnRegisterWritten, which hands it to the next register write if that falls in
    // the same bank and drops it otherwise.
    strobed_ = mask;
    strobedBank2_ = second;
    return;
  }
  if (HardwareId() != kNewHardwareId || second || static_cast<uint32_t>(value) != mask) return;
  for (int32_t k = 0; k < 24; ++k) {
    if (((mask >> k) & 1) == 0) continue;
    int source = k;
    // Without banks, bits 4 and 5 name the two encoders, bits 0 to 3 the sources of the same
    // number, and higher bits nothing. Clearing also sets the preset to 0, so a later load strobe
    // starts from 0 too.
    if (!Banked()) source = k == 4 ? kEncoder0 : k == 5 ? kEncoder1 : k < 4 ? k : -1;
    if (source >= 0 && source < kChannels + 2) Load(source, 0);
  }
}

void SimCounters::PresetWritten(int32_t n, int32_t value) {
  const int32_t j = (n - kRegPresetFirst) / 2;
  // The channels that take their preset from register n.
  std::vector<int> sources;
  // On two-unit boards one register can serve both banks: register 87 gives j = 3 and loads
  // channels 3 and 8, while register 91 gives j = 5 and loads channel 10 alone.
  if (!SecondBank() || j < kBank2FirstChannel) sources.push_back(j);
  if (SecondBank() && j + kBank2FirstChannel < kChannels) sources.push_back(j + kBank2FirstChannel);
  if (Banked()) {
    // A preset makes the channel an ordinary counter again; Refresh then picks its kind from the
    // mask bits.
    for (const int source : sources) encoder_[static_cast<size_t>(source)] = false;
  }
  Refresh();
  int64_t preset = value;
  if (board_.TwoSlot()) {
    // A wide preset is two writes to the same register in a row: 0x345678 and then 0x12 make
    // 0x12345678. A write to another register in between makes the next value a first half again.
    if (lastWritten_ == n) {
      // The second half of a wide preset: its top 8 bits.
      preset = static_cast<int64_t>((static_cast<uint32_t>(before_[static_cast<size_t>(n)]) & kWord) |
                                    (static_cast<uint32_t>(value) << 24));
    } else {
      preset = value & kWord;
    }
  } else {
    preset = SignExtend24(static_cast<uint32_t>(value));
  }
  for (const int source : sources) Load(source, preset);
}

void SimCounters::OnRegisterWritten(int32_t n, int32_t value) {
  if (n < 0 || n >= kKernelRegisters) return;
  value &= static_cast<int32_t>(kWord);
  // The register file already holds the new value, so the old one comes from this class's own
  // copy.
  const int32_t old = before_[static_cast<size_t>(n)];
  const bool second = SecondBank() && n >= kRegBank2First && n <= kRegBank2Last;
  const bool first = Banked() && n >= kBankFirst && n <= kBankLast;
  // A load strobe names its channels for the next write only.
  const uint32_t strobed = strobed_ != 0 && strobedBank2_ == second ? strobed_ : 0;
  // Cleared before the strobe is handled below, since StrobeWritten may set it anew.
  strobed_ = 0;

  if (n == kRegLoadStrobe || (SecondBank() && n == kRegLoadStrobe + kBank2Offset)) {
    StrobeWritten(n, value);
  } else if (first || second) {
    BankRegisterWritten(n, old, value, strobed);
  }

  // Only every second register from 81 to 143 is a preset; those between them just lead to a
  // Refresh.
  if (n >= kRegPresetFirst && n <= kRegPresetLast && (n - kRegPresetFirst) % 2 == 0) {
    PresetWritten(n, value);
  } else {
    Refresh();
  }
  // Updated last, because the bank marks and the wide preset above compare with the previous
  // write.
  before_[static_cast<size_t>(n)] = value;
  lastWritten_ = n;
}

int64_t SimCounters::Raw(int source, uint64_t micros) const {
  if (source < 0) return 0;
  const Counter& c = counters_[static_cast<size_t>(source)];
  // A time before the last load counts as no time passed; the unsigned difference would otherwise
  // wrap to a huge value.
  const uint64_t dt = micros > c.since ? micros - c.since : 0;
  const double rate = RateOf(source);
  const auto events = static_cast<int64_t>(std::floor(rate * static_cast<double>(dt) / 1e6));
  // At 2000 Hz, 1.5 s give 3000 events: BothEdges adds 6000, an encoder of factor 1 adds 750 and
  // one of factor 4 all 3000. Timer adds microseconds whatever the rate, and Frequency ignores
  // both preset and time.
  switch (c.kind) {
    case Kind::Off: return 0;
    case Kind::Pulses: return c.preset + events;
    case Kind::Frequency: return std::llround(rate);
    case Kind::Timer: return c.preset + static_cast<int64_t>(dt);
    case Kind::Down: return c.preset - events;
    case Kind::BothEdges: return c.preset + 2 * events;
    case Kind::Encoder: return c.preset + events * c.factor / 4;
  }
  return 0;
}

int64_t SimCounters::Value(int32_t channel, uint64_t micros) const {
  const int64_t raw = Raw(SourceOf(channel), micros);
  // The count wraps at the width of the board: a two-slot counter going down from 0 next reads
  // 4294967295, while the others give a signed 24-bit value.
  if (board_.TwoSlot()) return static_cast<int64_t>(static_cast<uint32_t>(raw));
  return SignExtend24(static_cast<uint32_t>(raw));
}

std::vector<int32_t> SimCounters::Words(int32_t channel, uint64_t micros) const {
  const int64_t v = Value(channel, micros);
  if (!board_.TwoSlot()) return {static_cast<int32_t>(v) & static_cast<int32_t>(kWord)};
  const auto w = static_cast<uint32_t>(v);
  const auto high = static_cast<int32_t>(w >> 16), low = static_cast<int32_t>(w & 0xFFFF);
  // The value 0x12345678 is sent as 0x801234, 0x5678 when the high word leads, with bit 23 marking
  // that word, and otherwise as 0x5678, 0x1234.
  if (HighWordFirst) return {0x800000 | high, low};
  return {low, high};
}

// True means the command belongs to the counters, even while Done is unset because its first data
// word has yet to come. False is given for another vector, or for a first word other than the
// reset.
bool SimCounters::Handle(SimBoard::Command& c) {
  if (c.Vector == kVecCTReadCounter) {
    if (c.In.empty()) return true;
    for (int32_t w : Words(c.In[0], board_.NowMicros())) board_.Answer(w);
    c.Done = true;
    return true;
  }
  if (c.Vector == kVecCounter) {
    if (c.In.empty()) return true;
    if (c.In[0] != kCmdCTReset) return false;
    // The counter reset: every count starts again from 0.
    ++resets_;
    // Load overwrites the presets as well, so a later load strobe also begins at 0. Kinds and
    // factors stay as they are.
    for (int s = 0; s < static_cast<int>(counters_.size()); ++s) Load(s, 0);
    board_.Answer(kAnswerOk);
    c.Done = true;
    return true;
  }
  return false;
}

}  // namespace sim
