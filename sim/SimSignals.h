#pragma once
// The board's analogue inputs and outputs and its digital lines: single reads
// (104), D/A outputs (105) and the digital ports (107, 108, 109). The inputs
// read back the D/A outputs plus a small waveform of their own per channel,
// scaled by gain and range and moved by the trim potentiometers.
//
// The model, as a bench with a loopback adapter would see it:
// - A/D input c (0..31) carries the voltage of D/A output c mod 8, plus a
//   slow sine of its own (kWaveAmplitude, frequency kWaveBaseHz +
//   c x kWaveStepHz, phase 0 at time 0), plus a small ground offset
//   (kGroundOffset) that only a single-ended input picks up.
// - Gain index g amplifies by 2^g. A bipolar range spans +-10 V / 2^g on
//   -2^19 .. 2^19 - 1, a unipolar range 0 .. 10 V / 2^g on the same codes
//   (0 V reads -2^19), so that the window's volts formula gives the input
//   voltage back. Codes beyond the range saturate.
// - Register 2 selects the input mode and the converter resolutions; with the
//   A/D resolution bit clear the converter delivers 12 bits (the low 8 bits of
//   the 20-bit code read 0), with the D/A resolution bit clear the outputs take
//   16 bits of their code (the low 4 bits are dropped).
// - Registers 30 and 31 reach two digital potentiometer devices of four wipers
//   each: a word written to 31 while bit 21 of 30 is set is taken by both
//   devices when bit 21 falls. The first device trims the inputs; the second
//   trims the second A/D unit (inputs 16..31) on model codes 42 and 74, and
//   D/A output 0 (wiper 0 fine gain, wiper 1 offset) on all other boards.
//   What each wiper of an A/D unit trims (bipolar or unipolar offset or gain)
//   follows the converter variant and the board family (TrimWiring); a range
//   without a wiper for its offset or gain is not trimmed. Each board was
//   trimmed at the factory: at the positions its profile's information block
//   stores (the low bytes of the A/D potentiometer and D/A calibration
//   fields) it reads true, and every step away from them moves the reading.
//   The wipers start there, so a board that was never sent a trim word reads
//   true as well; a block without stored positions (0) counts as mid-scale.
// - 32 digital lines, inputs after power-up. Port word w carries lines
//   24w + bit (bits 0..23) on most boards and lines 16w + bit (bits 0..15) on
//   the four-module board. An output line reads back what was written to it;
//   an input line reads the line wired to it by the loopback adapter (line
//   number xor 8: PA with PB, PC with PD) when that line is an output, else 0.
#include <array>
#include <cstdint>

#include "sim/SimBoard.h"

namespace sim {

class SimSignals {
 public:
  static constexpr int kInputs = 32;
  static constexpr int kOutputs = 8;
  static constexpr int kLines = 32;
  static constexpr int32_t kWiperMid = 128;
  static constexpr double kCodesPerVolt = 52428.8;
  static constexpr double kWaveAmplitude = 0.005;   // volts
  static constexpr double kWaveBaseHz = 0.5;
  static constexpr double kWaveStepHz = 0.25;
  static constexpr double kGroundOffset = 0.002;    // volts, single-ended inputs only
  static constexpr double kOffsetPerStep = 0.00025; // volts per wiper step
  static constexpr double kGainPerStep = 0.0002;    // relative gain per wiper step

  explicit SimSignals(SimBoard& board);
  // Takes a command of this area (true), running it as its words arrive;
  // false for a command of another area.
  bool Handle(SimBoard::Command& c);
  // A kernel register was written through command 67.
  void OnRegisterWritten(int32_t n, int32_t value);
  // The converter code an input shows at a moment: the same for a single
  // read and for a block scan of that channel at that moment. A channel
  // outside 0..31 reads 0.
  int32_t InputCode(int32_t channel, int32_t rangeCode, uint64_t micros) const;
  // The moment the last single read (104) converted.
  uint64_t LastSingleReadMicros() const { return lastSingleRead_; }

  // What a probe on the board would measure.
  double InputVolts(int32_t channel, uint64_t micros) const;
  double OutputVolts(int32_t channel) const;
  int32_t OutputCode(int32_t channel) const;
  int32_t Wiper(int device, int wiper) const { return wipers_[device & 1][wiper & 3]; }
  bool IsOutputLine(int32_t line) const;
  // The inputs are wired differentially (register 2, or register 4 on the
  // four-module board); model codes 42 and 74 keep their converter bits
  // elsewhere in register 2 and carry a second A/D unit.
  bool Differential() const;
  int32_t PortValue(int32_t portWord) const;

  enum class Trim { None, BipolarOffset, BipolarGain, UnipolarOffset, UnipolarGain };
  // What wipers 0..3 of an A/D unit's device trim on this board.
  std::array<Trim, 4> TrimWiring() const;

 private:
  bool FourModule() const;
  bool FullADResolution() const;
  bool FullDAResolution() const;
  bool LineLevel(int32_t line) const;
  // The line a bit of a port word stands for, or -1.
  int32_t LineOf(int32_t portWord, int32_t bit) const;
  int32_t BitsPerPortWord() const { return FourModule() ? 16 : 24; }

  SimBoard& board_;
  std::array<int32_t, kOutputs> outputCodes_{};
  std::array<std::array<int32_t, 4>, 2> wipers_{};
  // The positions at which this board reads true, per device and wiper.
  std::array<std::array<int32_t, 4>, 2> factory_{};
  uint64_t lastSingleRead_ = 0;
  bool potSelected_ = false;
  bool potWordPending_ = false;
  int32_t potWord_ = 0;
  std::array<bool, kLines> output_{};
  std::array<bool, kLines> latch_{};
};

}  // namespace sim
