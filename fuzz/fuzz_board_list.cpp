// Any bytes as the KX4_BOARDS value that chooses the device bus and its
// simulated boards: making the bus must neither crash nor take unbounded
// time, and a simulated bus holds only boards of known profiles.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/DeviceBus.h"
#include "fuzz/FuzzSupport.h"
#include "sim/SimBus.h"

namespace {

void SetUpOnce() {
  static const bool done = [] {
    SilenceTrace();
    // A state directory that cannot be made: the boards keep nothing on disk.
    ::setenv("KX4_SIM_STATE", "/dev/null/kx4-fuzz", 1);
    ::setenv("KX4_SYSFS_ROOT", "/dev/null/kx4-fuzz", 1);
    sim::RegisterSimBackend();
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  const std::string selection(reinterpret_cast<const char*>(data), size);
  const auto bus = platform::MakeBus(selection);
  if (auto* simulated = dynamic_cast<sim::SimBus*>(bus.get())) {
    // No more boards than names in the list.
    size_t names = 1;
    for (char c : selection) names += c == ',' ? 1 : 0;
    if (simulated->BoardCount() > names) __builtin_trap();
    if (simulated->ListInterfaces(platform::kBoardInterfaceClass).size() != simulated->BoardCount()) __builtin_trap();
  }
  return 0;
}
