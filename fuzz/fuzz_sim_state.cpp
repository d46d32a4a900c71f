// Any bytes as the state a simulated board left on disk (its state file, and
// its flash image when the size fits): loading it must neither crash nor
// leave the board in a state the model does not have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sim/SimBus.h"
#include "sim/SimProfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SilenceTrace();
  const std::string& dir = FuzzDirectory("sim-state");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const char* kind : {"state", "flash"}) {
    std::ofstream(dir + "/board0-standard." + kind, std::ios::binary | std::ios::trunc) << bytes;
  }
  sim::SimBus bus({*sim::FindProfile("standard")});
  bus.SetStateDirectory(dir);
  // A board's saved state is read when this process first opens it.
  const auto paths = bus.ListInterfaces(platform::kBoardInterfaceClass);
  const platform::DeviceHandle h = paths.empty() ? platform::kInvalidDeviceHandle : bus.OpenDevice(paths[0]);
  if (h == platform::kInvalidDeviceHandle) __builtin_trap();
  const auto program = static_cast<int>(bus.Board(0).Program());
  if (program < static_cast<int>(sim::DspProgram::BootRom) || program > static_cast<int>(sim::DspProgram::Kernel)) {
    __builtin_trap();
  }
  bus.CloseDevice(h);
  return 0;
}
