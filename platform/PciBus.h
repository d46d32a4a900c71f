#pragma once
// The "pci" backend of the device bus: the boards in this machine on Linux.
// A board is the PCI function 1057:1801; its host-interface registers are
// BAR 0, which user space reaches through the function's sysfs file
// resource0. The sysfs root is a setting so that the whole backend runs on a
// tree made in a temporary directory, with a regular file as resource0.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceBus.h"

namespace platform {

// The version word that this backend answers to the version request.
inline constexpr uint32_t kPciBusVersion = 0x00010000;

inline constexpr uint32_t kBoardPciVendor = 0x1057;
inline constexpr uint32_t kBoardPciDevice = 0x1801;

// BAR 0 must hold at least the host-interface registers (up to the data
// register at 0x1C).
inline constexpr uint32_t kHostInterfaceWindowBytes = 0x20;

// Handles are entries of the backend's own table; they start here, so they
// are never kInvalidDeviceHandle and never the board layer's "closed" value 6.
inline constexpr DeviceHandle kFirstPciDeviceHandle = 0x1000;

// The sysfs root used when KX4_SYSFS_ROOT is not set.
inline constexpr const char* kDefaultSysfsRoot = "/sys";

class PciBus : public DeviceBus {
 public:
  explicit PciBus(std::string sysfsRoot = kDefaultSysfsRoot);
  // Unmaps every window and closes every board still open.
  ~PciBus() override;
  PciBus(const PciBus&) = delete;
  PciBus& operator=(const PciBus&) = delete;

  // The boards under <root>/bus/pci/devices, ordered by PCI address, as
  // \\?\pci#ven_1057&dev_1801&subsys_<ssid><ssvid>&rev_<rev>#<address>#{class}.
  std::vector<std::string> ListInterfaces(const Guid& interfaceClass) override;
  // Opens resource0 of the board a listed path names and takes an exclusive
  // flock on it, so that another process cannot use the board at the same
  // time. Further opens of a board this bus already holds share that lock.
  DeviceHandle OpenDevice(const std::string& path) override;
  bool DeviceIoControl(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                       uint32_t outSize, uint32_t* returned) override;
  bool CloseDevice(DeviceHandle handle) override;
  RegisterWindow* Window(uint32_t base) override;

  const std::string& SysfsRoot() const { return root_; }

 private:
  struct Function;
  struct MappedWindow;
  struct Handle {
    std::shared_ptr<Function> function;
  };

  std::string DeviceDirectory(const std::string& address) const;
  bool Map(DeviceHandle handle, Function& function, void* out, uint32_t outSize, uint32_t* returned);
  bool Unmap(DeviceHandle handle, const void* in, uint32_t inSize);
  DeviceHandle NewHandle();
  uint32_t NewWindowToken();
  void DropWindowsOf(DeviceHandle handle);

  const std::string root_;
  std::mutex mutex_;
  // Boards this bus holds, by PCI address; each owns the open resource0 and
  // with it the lock.
  std::map<std::string, std::weak_ptr<Function>> held_;
  std::map<DeviceHandle, Handle> handles_;
  std::map<uint32_t, std::unique_ptr<MappedWindow>> windows_;
  DeviceHandle nextHandle_ = kFirstPciDeviceHandle;
  uint32_t nextToken_ = 0;
};

// The pci backend on the sysfs tree at sysfsRoot.
std::unique_ptr<DeviceBus> MakePciBus(const std::string& sysfsRoot);

}  // namespace platform
