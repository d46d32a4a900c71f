#include "SimSignals.h"

namespace sim {

bool SimSignals::Handle(SimBoard::Command& c) {
  (void)c;
  (void)board_;
  return false;
}

void SimSignals::OnRegisterWritten(int32_t n, int32_t value) {
  (void)n;
  (void)value;
}

}  // namespace sim

namespace sim {

int32_t SimSignals::InputCode(int32_t channel, int32_t rangeCode, uint64_t micros) const {
  (void)channel;
  (void)rangeCode;
  (void)micros;
  return 0;
}

}  // namespace sim
