#include "SimCounters.h"

namespace sim {

bool SimCounters::Handle(SimBoard::Command& c) {
  (void)c;
  (void)board_;
  return false;
}

void SimCounters::OnRegisterWritten(int32_t n, int32_t value) {
  (void)n;
  (void)value;
}

}  // namespace sim

namespace sim {

int64_t SimCounters::Value(int32_t channel, uint64_t micros) const {
  (void)channel;
  (void)micros;
  return 0;
}

}  // namespace sim
