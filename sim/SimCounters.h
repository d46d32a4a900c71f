#pragma once
// The counter/timer channels: counter reads (106, two words on two-slot
// boards), the counter reset (118/2) and the counter registers (64 to 74,
// 81 and up, 176 to 186).
//
// Every counter channel n has an input of its own that pulses at a
// channel-dependent rate (1000 x (n + 1) Hz unless a test sets another), and
// the kernel turns it into a value by the channel's mode, read from the
// counter registers of the board's family:
//   pulse counting  preset + pulses since the channel was loaded
//   frequency       the input's rate in Hz
//   variant 2       a timer: preset + microseconds since the load
//   variant 3       a down counter: preset - pulses
//   variant 4       both edges: preset + 2 x pulses
//   encoder         preset + the encoder's counts: the input read as
//                   quadrature steps (a quarter of its rate) times the
//                   interpolation, 1x, 2x or 4x
// A channel whose mode changes, a preset write and the load strobe start the
// channel again from its preset; the counter reset and the clear strobes
// start it again from 0. Values are 24 bits, sign-extended as the host reads
// them, on one-word boards and 32 bits on two-slot boards.
//
// Families, told apart by the model code in register 0:
// - counter banks (model codes 28, 44, 42, 74): channel n has bit n of the
//   mode masks 64 (A) and 65 (B), of 69, 70, 71, 72 and the two-bit field at
//   bit 2n of 74; preset register 81 + 2n; 66 = mask then 67 = 1 loads the
//   named channels. On 42 and 74 channels 5 and up form a second bank laid
//   out the same way in 176..186 at bit n - 5, sharing the preset registers
//   81 + 2 (n - 5): a preset write loads every channel whose preset register
//   it is, so 81 + 2j loads channels j and j + 5 for j below 5 and channel
//   j + 5 alone from there on (the first bank has channels 0..4 only). A
//   register number is all a write says; which bank the host meant is not
//   guessed from the order of its writes. A channel is an encoder once a write to its encoder
//   registers (71, 72, 74 or 183, 184, 186) changes its bits, or once the
//   load strobe that named it is followed by a write to 72; it counts again
//   by its masks once its preset is written, its mask bits change or the
//   load strobe naming it is followed by a write to the masks.
// - every other model code: channel 0 takes its mode from bits 12, 13 of
//   register 2 and bit 7 of 64 (preset 81, 67 = 1 loads it), channel 1 from
//   bits 12, 13, 15 of 64 (preset 83). Encoder 0 runs while bit 7 of 74 is
//   set, encoder 1 while bit 5 of 72 is set (interpolation in bits 3/2 and
//   1/0). Which channels show them depends on the board variant kept in the
//   information block (the one that keeps its set-up commands): encoder 0
//   on channel 2 and encoder 1 on channel 3, otherwise encoder 0 on
//   channel 1 and encoder 1 on channel 2. On hardware id 194, 66 = m then
//   67 = m clears by mask: bits 0..3 channels 0..3, bit 4 encoder 0, bit 5
//   encoder 1.
// On two-slot boards (SimBoard::TwoSlot) a preset written twice in a row to
// the same register is one wide preset: the low 24 bits first, then the top
// 8 bits.
#include <array>
#include <cstdint>
#include <vector>

#include "sim/SimBoard.h"

namespace sim {

class SimCounters {
 public:
  explicit SimCounters(SimBoard& board);
  // Takes a command of this area (true), running it as its words arrive;
  // false for a command of another area.
  bool Handle(SimBoard::Command& c);
  // A kernel register was written through command 67.
  void OnRegisterWritten(int32_t n, int32_t value);
  // A counter channel's value at a moment (wide on two-slot boards: 0 ..
  // 2^32 - 1; otherwise -2^23 .. 2^23 - 1). Channels outside 0..31 show 0.
  int64_t Value(int32_t channel, uint64_t micros) const;
  // The words the kernel sends for a channel's value, in the order sent: one
  // word, or on two-slot boards two (by default the low half first, bit 23
  // clear; with HighWordFirst the upper half first, marked by bit 23). Both
  // the counter read and block scans send these.
  std::vector<int32_t> Words(int32_t channel, uint64_t micros) const;
  // Test knobs: the input rate of a channel in Hz (0 stops it), and the
  // order of a wide value's two words.
  void SetInputRate(int32_t channel, double hz);
  double InputRate(int32_t channel) const;
  bool HighWordFirst = false;

  // Counter resets (118/2) the kernel took.
  int Resets() const { return resets_; }

 private:
  enum class Kind { Off, Pulses, Frequency, Timer, Down, BothEdges, Encoder };
  // One counting source: a channel's counter, or one of the two encoders of
  // the families without counter banks.
  struct Counter {
    Kind kind = Kind::Off;
    int64_t preset = 0;
    uint64_t since = 0;
    int32_t factor = 1;  // encoder interpolation
  };
  static constexpr int kChannels = 32;
  static constexpr int kEncoder0 = 32;
  static constexpr int kEncoder1 = 33;

  int32_t HardwareId() const;
  bool Banked() const;       // the counter-bank families
  bool SecondBank() const;   // model codes 42 and 74
  bool KeepsSetup() const;   // the board variant that keeps its set-up commands
  // The source a channel shows, or -1.
  int SourceOf(int32_t channel) const;
  int32_t RateChannel(int source) const;  // the channel whose input a source counts
  double RateOf(int source) const;
  Kind BankKind(int32_t channel) const;
  int32_t BankFactor(int32_t channel) const;
  void Refresh();
  void Load(int source, int64_t preset);
  // Strobed: the channel mask of a load strobe of the same bank right before
  // this write, else 0.
  void BankRegisterWritten(int32_t n, int32_t old, int32_t value, uint32_t strobed);
  void StrobeWritten(int32_t n, int32_t value);
  void PresetWritten(int32_t n, int32_t value);
  int64_t Raw(int source, uint64_t micros) const;

  SimBoard& board_;
  std::array<Counter, 34> counters_{};
  std::array<double, kChannels> rates_{};
  std::array<bool, kChannels> encoder_{};  // counter-bank channels that are encoders
  std::array<int32_t, kKernelRegisters> before_{};      // register values before the last write
  int32_t lastWritten_ = -1;               // the register written before this one
  uint32_t strobed_ = 0;                   // channels of a load strobe, for the next write only
  bool strobedBank2_ = false;
  int resets_ = 0;
};

}  // namespace sim
