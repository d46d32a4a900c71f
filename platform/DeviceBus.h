#pragma once
// Stand-in for device-interface enumeration, device files and the boards'
// kernel-mode driver. A backend lists the present interface paths of a class,
// opens one exclusively, carries the three driver requests and hands out the
// register window that the map request names.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  bool operator==(const Guid&) const = default;
};

// The interface class of the boards' device interfaces.
inline constexpr Guid kBoardInterfaceClass{
    0x4D36E971, 0xE325, 0x11CE, {0xC1, 0x08, 0x00, 0xC0, 0x2B, 0xE1, 0x03, 0x18}};

// The path of a board's device interface, as Windows names it:
//   \\?\pci#ven_1057&dev_1801&subsys_<ssid><ssvid>&rev_<rr>#<instance>#{4d36e971-e325-11ce-c108-00c02be10318}
// in lower-case hex, the subsystem ids device first and vendor second. Every
// backend names its boards so; the parts are what the board layer's path
// test looks for and what a backend reads back from a path.
inline constexpr std::string_view kBoardPathBus = "\\\\?\\pci";  // before the first '#'
inline constexpr std::string_view kBoardPathIds = "ven_1057&dev_1801";  // the second part starts so
inline constexpr std::string_view kBoardPathClass = "{4d36e971-e325-11ce-c108-00c02be10318}";  // the last part
inline constexpr char kBoardPathSeparator = '#';
std::string BoardInterfacePath(uint32_t subsystemDevice, uint32_t subsystemVendor, uint32_t revision,
                               std::string_view instance);

// Driver requests (buffered method, device type 0xA410).
inline constexpr uint32_t IOCTL_DRIVER_VERSION = 0xA4102E00;
inline constexpr uint32_t IOCTL_MAP_REGISTERS = 0xA410EC40;
inline constexpr uint32_t IOCTL_UNMAP_REGISTERS = 0xA410EC44;

// Last-error codes that the board layer tells apart.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_BUSY_DRIVE = 142;
inline constexpr uint32_t ERROR_BUSY = 170;

// The last error of the calling thread, set by every failing bus call.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// 32-bit register accesses at byte offsets of a board's host-interface
// window, carried out in program order.
class RegisterWindow {
 public:
  virtual ~RegisterWindow() = default;
  virtual uint32_t read(uint32_t offset) = 0;
  virtual void write(uint32_t offset, uint32_t value) = 0;
};

using DeviceHandle = intptr_t;
inline constexpr DeviceHandle kInvalidDeviceHandle = -1;

class DeviceBus {
 public:
  virtual ~DeviceBus() = default;
  // Paths of the present device interfaces of the class, in the bus's order.
  virtual std::vector<std::string> ListInterfaces(const Guid& interfaceClass) = 0;
  // Opens the device of a path exclusively; kInvalidDeviceHandle and the last
  // error when it cannot be opened (absent, held by another holder, refused).
  virtual DeviceHandle OpenDevice(const std::string& path) = 0;
  // One driver request; false and the last error when the driver refuses it.
  virtual bool DeviceIoControl(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize,
                               void* out, uint32_t outSize, uint32_t* returned) = 0;
  virtual bool CloseDevice(DeviceHandle handle) = 0;
  // The register window that a map request delivered as Base; nullptr when
  // Base names no mapped window.
  virtual RegisterWindow* Window(uint32_t base) = 0;
  // True for a bus whose boards are models, not hardware. A bus that does
  // not say so counts as one of real boards, which must never be sent the
  // images made for the models.
  virtual bool Simulated() const { return false; }
};

using BusFactory = std::function<std::unique_ptr<DeviceBus>(const std::string& arguments)>;

// Backends register under a name; KX4_BOARDS chooses one: "pci" (the default)
// or "sim:" followed by the backend's arguments.
void RegisterBusBackend(const std::string& name, BusFactory factory);

// Makes the bus that a KX4_BOARDS value names; nullptr and a reason when the
// value names no registered backend.
std::unique_ptr<DeviceBus> MakeBus(const std::string& selection, std::string* reason = nullptr);

// The bus in use: the one installed, else the one KX4_BOARDS names (made on
// first use); nullptr when neither exists.
DeviceBus* GetDeviceBus();
// Installs a bus (nullptr returns to the KX4_BOARDS choice) and returns the
// previous installed one.
DeviceBus* SetDeviceBus(DeviceBus* bus);

class ScopedDeviceBus {
 public:
  explicit ScopedDeviceBus(DeviceBus* bus) : previous_(SetDeviceBus(bus)) {}
  ~ScopedDeviceBus() { SetDeviceBus(previous_); }
  ScopedDeviceBus(const ScopedDeviceBus&) = delete;
  ScopedDeviceBus& operator=(const ScopedDeviceBus&) = delete;

 private:
  DeviceBus* previous_;
};

}  // namespace platform
