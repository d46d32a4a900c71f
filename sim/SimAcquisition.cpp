#include "SimAcquisition.h"

namespace sim {

bool SimAcquisition::Handle(SimBoard::Command& c) {
  (void)c;
  (void)board_;
  return false;
}

void SimAcquisition::OnRegisterWritten(int32_t n, int32_t value) {
  (void)n;
  (void)value;
}

}  // namespace sim
