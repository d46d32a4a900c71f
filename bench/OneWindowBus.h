#pragma once
// A device bus with one board behind it whose host interface is a window of
// the benchmark's own: the open, the version and map requests always succeed,
// so the board object opens over the window and only host work is measured.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DeviceBus.h"
#include "platform/Trace.h"

class OneWindowBus : public platform::DeviceBus {
 public:
  static constexpr uint32_t kBase = 0x10000;

  explicit OneWindowBus(platform::RegisterWindow& window) : window_(window) {}
  std::vector<std::string> ListInterfaces(const platform::Guid&) override {
    return {"\\\\?\\pci#ven_1057&dev_1801&subsys_00011057&rev_01#0#{4d36e971-e325-11ce-c108-00c02be10318}"};
  }
  platform::DeviceHandle OpenDevice(const std::string&) override { return 0x100; }
  bool DeviceIoControl(platform::DeviceHandle, uint32_t code, const void*, uint32_t, void* out, uint32_t outSize,
                       uint32_t* returned) override {
    if (code == platform::IOCTL_DRIVER_VERSION && out != nullptr && outSize >= 4) {
      *static_cast<uint32_t*>(out) = 0x40001;
      if (returned != nullptr) *returned = 4;
    } else if (code == platform::IOCTL_MAP_REGISTERS && out != nullptr && outSize >= 12) {
      auto* words = static_cast<uint32_t*>(out);
      words[0] = kBase;
      words[1] = 0;
      words[2] = 0x20;
      if (returned != nullptr) *returned = 12;
    }
    return true;
  }
  bool CloseDevice(platform::DeviceHandle) override { return true; }
  platform::RegisterWindow* Window(uint32_t base) override { return base == kBase ? &window_ : nullptr; }

 private:
  platform::RegisterWindow& window_;
};

// Trace lines cost nothing and show nothing while a benchmark runs.
class QuietTrace : public platform::TraceSink {
 public:
  void Write(const std::string&) override {}
};
