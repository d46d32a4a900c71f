// Any bytes as the state a simulated board left on disk (its state file, and
// its flash image when the size fits): loading it must neither crash nor
// leave the board in a state the model does not have.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Trace.h"
#include "sim/SimBus.h"
#include "sim/SimProfiles.h"

namespace {

class NoTrace : public platform::TraceSink {
 public:
  void Write(const std::string&) override {}
};

const std::string& StateDirectory() {
  static const std::string dir = [] {
    static NoTrace quiet;
    platform::SetTraceSink(&quiet);
    char pattern[] = "/tmp/kx4-fuzz-sim-state-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    return std::string(pattern);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = StateDirectory();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const char* kind : {"state", "flash"}) {
    std::ofstream(dir + "/board0-standard." + kind, std::ios::binary | std::ios::trunc) << bytes;
  }
  sim::SimBus bus({*sim::FindProfile("standard")});
  bus.SetStateDirectory(dir);
  const auto program = static_cast<int>(bus.Board(0).Program());
  if (program < static_cast<int>(sim::DspProgram::BootRom) || program > static_cast<int>(sim::DspProgram::Kernel)) {
    __builtin_trap();
  }
  return 0;
}
