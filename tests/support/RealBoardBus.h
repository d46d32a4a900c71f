#pragma once
// The simulated boards as the board layer would see real ones: every call
// goes to the simulated bus, but the bus does not say that its boards are
// models. What the loaders must never send to a real board shows on the
// simulated board's side as nothing sent.
#include <string>
#include <vector>

#include "platform/DeviceBus.h"

class RealBoardBus : public platform::DeviceBus {
 public:
  explicit RealBoardBus(platform::DeviceBus& boards) : boards_(boards) {}
  std::vector<std::string> ListInterfaces(const platform::Guid& interfaceClass) override {
    return boards_.ListInterfaces(interfaceClass);
  }
  platform::DeviceHandle OpenDevice(const std::string& path) override { return boards_.OpenDevice(path); }
  bool DeviceIoControl(platform::DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                       uint32_t outSize, uint32_t* returned) override {
    return boards_.DeviceIoControl(handle, code, in, inSize, out, outSize, returned);
  }
  bool CloseDevice(platform::DeviceHandle handle) override { return boards_.CloseDevice(handle); }
  platform::RegisterWindow* Window(uint32_t base) override { return boards_.Window(base); }

 private:
  platform::DeviceBus& boards_;
};
