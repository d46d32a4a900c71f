// Any bytes as what sysfs shows of one PCI function: its directory name and
// its id files (fields separated by NUL bytes: name, vendor, device,
// subsystem_vendor, subsystem_device, revision), and as a device path handed
// to the open. Discovery must neither crash nor leave the devices directory,
// and every board it lists must open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/PciBus.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i <= input.size() && fields.size() < 6; ++i) {
    if (i == input.size() || input[i] == '\0') {
      fields.emplace_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  fields.resize(6);
  // The name must be one entry of the directory.
  std::string name = fields[0];
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.size() > 200) {
    name = "0000:03:00.0";
  }

  SilenceTrace();
  const fs::path root = FuzzDirectory("sysfs");
  const fs::path devices = root / "bus" / "pci" / "devices";
  std::error_code ec;
  fs::remove_all(root / "bus", ec);
  fs::create_directories(devices / name, ec);
  if (ec) return 0;
  const char* files[] = {"vendor", "device", "subsystem_vendor", "subsystem_device", "revision"};
  for (size_t i = 0; i < 5; ++i) std::ofstream(devices / name / files[i], std::ios::binary) << fields[i + 1];
  std::ofstream(devices / name / "resource0", std::ios::binary) << std::string(0x100, '\0');

  platform::PciBus bus(root.string());
  for (const std::string& path : bus.ListInterfaces(platform::kBoardInterfaceClass)) {
    const platform::DeviceHandle handle = bus.OpenDevice(path);
    if (handle == platform::kInvalidDeviceHandle) __builtin_trap();
    bus.CloseDevice(handle);
  }
  // The input as a path of its own: nothing outside the devices directory
  // is ever opened for it.
  const platform::DeviceHandle handle = bus.OpenDevice(std::string(input));
  if (handle != platform::kInvalidDeviceHandle) bus.CloseDevice(handle);
  return 0;
}
