#pragma once
// The board's analogue inputs and outputs and its digital lines: single reads
// (104), D/A outputs (105) and the digital ports (107, 108, 109). The inputs
// read back the D/A outputs plus a small waveform of their own per channel,
// scaled by gain and range and moved by the trim potentiometers.
#include <cstdint>

#include "SimBoard.h"

namespace sim {

class SimSignals {
 public:
  explicit SimSignals(SimBoard& board) : board_(board) {}
  // Takes a command of this area (true), running it as its words arrive;
  // false for a command of another area.
  bool Handle(SimBoard::Command& c);
  // A kernel register was written through command 67.
  void OnRegisterWritten(int32_t n, int32_t value);
  // The converter code an input shows at a moment: the same for a single
  // read and for a block scan of that channel at that moment.
  int32_t InputCode(int32_t channel, int32_t rangeCode, uint64_t micros) const;

 private:
  SimBoard& board_;
};

}  // namespace sim
