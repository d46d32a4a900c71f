#pragma once
// Block acquisition: the scan list the kernel keeps (116/1, 116/10),
// reset, start, stop, software mode, burst settings, the sample clock
// (116/24), InitBurst and the trigger mode (115/4, 115/5), the status (80)
// and the block data (81). Scans appear at the programmed rate, from the
// clock; a host that falls behind its buffer sees an overflow.
#include <cstdint>

#include "SimBoard.h"

namespace sim {

class SimAcquisition {
 public:
  explicit SimAcquisition(SimBoard& board) : board_(board) {}
  // Takes a command of this area (true), running it as its words arrive;
  // false for a command of another area.
  bool Handle(SimBoard::Command& c);
  // A kernel register was written through command 67.
  void OnRegisterWritten(int32_t n, int32_t value);


 private:
  SimBoard& board_;
};

}  // namespace sim
