#pragma once
// The counter/timer channels: counter reads (106, two words on two-slot
// boards), the counter reset (118/2) and the counter registers (64 to 74,
// 81 and up, 176 to 186).
#include <cstdint>

#include "SimBoard.h"

namespace sim {

class SimCounters {
 public:
  explicit SimCounters(SimBoard& board) : board_(board) {}
  // Takes a command of this area (true), running it as its words arrive;
  // false for a command of another area.
  bool Handle(SimBoard::Command& c);
  // A kernel register was written through command 67.
  void OnRegisterWritten(int32_t n, int32_t value);
  // A counter channel's value at a moment (wide on two-slot boards).
  int64_t Value(int32_t channel, uint64_t micros) const;

 private:
  SimBoard& board_;
};

}  // namespace sim
