#include "platform/PciBus.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>

#include "platform/Files.h"
#include "platform/Trace.h"

namespace platform {
namespace {

// Window tokens look like addresses and are never 0 (0 means "not mapped").
constexpr uint32_t kFirstWindowToken = 0x00100000;
constexpr uint32_t kWindowTokenStep = 0x1000;

constexpr uint32_t kHstrOffset = 0x14;
// What a read of a function whose memory decoding is off answers.
constexpr uint32_t kMasterAbortValue = 0xFFFFFFFF;

// A function whose BAR 0 is too small or cannot be mapped for another reason
// is a device that does not work.
constexpr uint32_t kErrorGenFailure = 31;

struct PciAddress {
  uint32_t domain = 0, bus = 0, device = 0, function = 0;
  auto Key() const { return std::tie(domain, bus, device, function); }
};

bool ParseHex(std::string_view text, size_t minDigits, size_t maxDigits, uint32_t* value) {
  if (text.size() < minDigits || text.size() > maxDigits) return false;
  uint32_t v = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    v = v << 4 | digit;
  }
  *value = v;
  return true;
}

// Accepts only the sysfs form domain:bus:device.function, so a name taken
// from a path can never leave the devices directory.
std::optional<PciAddress> ParsePciAddress(std::string_view name) {
  const size_t c1 = name.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  const size_t c2 = name.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  const size_t dot = name.find('.', c2 + 1);
  if (dot == std::string_view::npos) return std::nullopt;
  PciAddress a;
  if (!ParseHex(name.substr(0, c1), 4, 8, &a.domain) || !ParseHex(name.substr(c1 + 1, c2 - c1 - 1), 2, 2, &a.bus) ||
      !ParseHex(name.substr(c2 + 1, dot - c2 - 1), 2, 2, &a.device) ||
      !ParseHex(name.substr(dot + 1), 1, 1, &a.function)) {
    return std::nullopt;
  }
  if (a.device > 0x1F || a.function > 7) return std::nullopt;
  return a;
}

// A sysfs id file such as vendor holds "0x1057\n"; anything that is not a
// regular file (a FIFO put in its place) is never read, so it cannot hold the
// discovery.
std::optional<uint32_t> ReadIdFile(const std::filesystem::path& file) {
  RegularFile f(file.string());
  if (!f.IsOpen()) return std::nullopt;
  char buffer[32] = {};
  const ssize_t n = f.Read(buffer, sizeof buffer - 1);
  if (n < 0) return std::nullopt;
  std::string_view text(buffer, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  uint32_t value;
  if (!ParseHex(text, 1, 8, &value)) return std::nullopt;
  return value;
}

bool IsBoardFunction(const std::filesystem::path& dir) {
  return ReadIdFile(dir / "vendor") == kBoardPciVendor && ReadIdFile(dir / "device") == kBoardPciDevice;
}

void TraceFunction(const std::string& address, const std::string& text) {
  WriteTraceLine("[PCI " + address + "] " + text);
}

// The PCI address a path of ours names; nullopt for any other path.
std::optional<std::string> AddressOfPath(const std::string& path) {
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  for (size_t hash; (hash = rest.find(kBoardPathSeparator)) != std::string_view::npos;) {
    parts.push_back(rest.substr(0, hash));
    rest.remove_prefix(hash + 1);
  }
  parts.push_back(rest);
  // The hardware ids go on after the board's own, separated by '&'.
  const bool ids = parts.size() == 4 && parts[1].starts_with(kBoardPathIds) &&
                   parts[1].substr(kBoardPathIds.size()).starts_with('&');
  if (!ids || parts[0] != kBoardPathBus || parts[3] != kBoardPathClass) return std::nullopt;
  if (!ParsePciAddress(parts[2])) return std::nullopt;
  return std::string(parts[2]);
}

}  // namespace

// One board this bus holds: its resource0, open and locked (closing it
// releases the lock).
struct PciBus::Function {
  std::string address;
  std::string resourcePath;
  std::string deviceDirectory;
  FileLock resource;
  size_t size = 0;
};

struct PciBus::MappedWindow : public RegisterWindow {
 public:
  MappedWindow(DeviceHandle owner, uint8_t* base, size_t size) : owner_(owner), base_(base), size_(size) {}
  ~MappedWindow() override { ::munmap(base_, size_); }
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;

  // Each access is one volatile 32-bit load or store, so the compiler neither
  // merges, splits nor reorders them. An offset outside the window (or not
  // on a register boundary) never reaches memory: a read answers as the bus
  // does for an address nobody decodes, a write is dropped.
  uint32_t read(uint32_t offset) override {
    if (!Inside(offset)) return kMasterAbortValue;
    return *reinterpret_cast<volatile uint32_t*>(base_ + offset);
  }
  void write(uint32_t offset, uint32_t value) override {
    if (!Inside(offset)) return;
    *reinterpret_cast<volatile uint32_t*>(base_ + offset) = value;
  }

  DeviceHandle Owner() const { return owner_; }

 private:
  bool Inside(uint32_t offset) const { return offset % 4 == 0 && offset <= size_ - 4; }

  DeviceHandle owner_;
  uint8_t* base_;
  size_t size_;
};

PciBus::PciBus(std::string sysfsRoot) : root_(std::move(sysfsRoot)), nextToken_(kFirstWindowToken) {}

PciBus::~PciBus() {
  windows_.clear();
  handles_.clear();
}

std::string PciBus::DeviceDirectory(const std::string& address) const {
  return (std::filesystem::path(root_) / "bus" / "pci" / "devices" / address).string();
}

std::vector<std::string> PciBus::ListInterfaces(const Guid& interfaceClass) {
  std::vector<std::string> paths;
  if (!(interfaceClass == kBoardInterfaceClass)) return paths;

  std::vector<std::pair<PciAddress, std::string>> found;
  std::error_code ec;
  const std::filesystem::path devices = std::filesystem::path(root_) / "bus" / "pci" / "devices";
  for (std::filesystem::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto address = ParsePciAddress(name);
    if (!address || !IsBoardFunction(it->path())) continue;
    found.emplace_back(*address, name);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first.Key() < b.first.Key(); });

  for (const auto& [address, name] : found) {
    const std::filesystem::path dir = devices / name;
    // Windows writes the subsystem ids device first, vendor second.
    const uint32_t subsystemVendor = ReadIdFile(dir / "subsystem_vendor").value_or(0) & 0xFFFF;
    const uint32_t subsystemDevice = ReadIdFile(dir / "subsystem_device").value_or(0) & 0xFFFF;
    const uint32_t revision = ReadIdFile(dir / "revision").value_or(0) & 0xFF;
    paths.push_back(BoardInterfacePath(subsystemDevice, subsystemVendor, revision, name));
  }
  return paths;
}

DeviceHandle PciBus::NewHandle() {
  while (handles_.count(nextHandle_) != 0 || nextHandle_ < kFirstPciDeviceHandle) {
    nextHandle_ = nextHandle_ < kFirstPciDeviceHandle ? kFirstPciDeviceHandle : nextHandle_ + 1;
  }
  return nextHandle_++;
}

uint32_t PciBus::NewWindowToken() {
  while (nextToken_ == 0 || windows_.count(nextToken_) != 0) nextToken_ += kWindowTokenStep;
  const uint32_t token = nextToken_;
  nextToken_ += kWindowTokenStep;
  return token;
}

DeviceHandle PciBus::OpenDevice(const std::string& path) {
  const auto address = AddressOfPath(path);
  if (!address) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return kInvalidDeviceHandle;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // A board that this bus already holds is opened once more under the same
  // lock: the board layer numbers boards by opening each one in turn, and
  // the boards it keeps open must still count.
  if (auto it = held_.find(*address); it != held_.end()) {
    if (auto function = it->second.lock()) {
      const DeviceHandle handle = NewHandle();
      handles_[handle] = Handle{function};
      return handle;
    }
    held_.erase(it);
  }

  auto function = std::make_shared<Function>();
  function->address = *address;
  function->deviceDirectory = DeviceDirectory(*address);
  function->resourcePath = function->deviceDirectory + "/resource0";
  if (!IsBoardFunction(function->deviceDirectory)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return kInvalidDeviceHandle;
  }

  if (const int error = function->resource.Open(function->resourcePath, O_RDWR); error != 0) {
    std::string hint;
    uint32_t code = ERROR_ACCESS_DENIED;
    if (error == EACCES) {
      hint = " (the user needs read and write access to it, see data/99-kx4pci.rules)";
    } else if (error == EPERM) {
      hint = " (kernel lockdown or missing privilege)";
    } else if (error == ENOENT || error == ENOTDIR) {
      code = ERROR_FILE_NOT_FOUND;
    } else if (error == EBUSY) {
      code = ERROR_SHARING_VIOLATION;
    }
    TraceFunction(*address, "cannot open " + EscapeForTrace(function->resourcePath) + ": " + ErrnoText(error) + hint);
    SetLastError(code);
    return kInvalidDeviceHandle;
  }

  if (const int error = function->resource.Take(); error != 0) {
    if (error == EWOULDBLOCK) {
      TraceFunction(*address,
                    "board in use by another process (" + EscapeForTrace(function->resourcePath) + " is locked)");
      SetLastError(ERROR_SHARING_VIOLATION);
    } else {
      TraceFunction(*address, "cannot lock " + EscapeForTrace(function->resourcePath) + ": " + ErrnoText(error));
      SetLastError(ERROR_ACCESS_DENIED);
    }
    return kInvalidDeviceHandle;
  }

  const int fd = function->resource.Descriptor();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHostInterfaceWindowBytes)) {
    TraceFunction(*address, EscapeForTrace(function->resourcePath) + " holds " + std::to_string(st.st_size) +
                                " bytes, fewer than the " + std::to_string(kHostInterfaceWindowBytes) +
                                " the host-interface registers need");
    SetLastError(kErrorGenFailure);
    return kInvalidDeviceHandle;
  }
  function->size = static_cast<size_t>(st.st_size);

  // A kernel in lockdown lets root open resource0 but refuses to map it; try
  // it now, so a board that cannot be used is refused here and takes no
  // number.
  void* probe = ::mmap(nullptr, function->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (probe == MAP_FAILED) {
    const int error = errno;
    TraceFunction(*address, "cannot map " + EscapeForTrace(function->resourcePath) + ": " + ErrnoText(error) +
                                (error == EPERM ? " (kernel lockdown forbids mapping PCI resources)" : ""));
    SetLastError(error == EPERM || error == EACCES ? ERROR_ACCESS_DENIED : kErrorGenFailure);
    return kInvalidDeviceHandle;
  }
  ::munmap(probe, function->size);

  held_[*address] = function;
  const DeviceHandle handle = NewHandle();
  handles_[handle] = Handle{std::move(function)};
  return handle;
}

bool PciBus::DeviceIoControl(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                             uint32_t outSize, uint32_t* returned) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (returned != nullptr) *returned = 0;
  switch (code) {
    case IOCTL_DRIVER_VERSION:
      if (out == nullptr || outSize < sizeof(uint32_t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      std::memcpy(out, &kPciBusVersion, sizeof kPciBusVersion);
      if (returned != nullptr) *returned = sizeof kPciBusVersion;
      return true;
    case IOCTL_MAP_REGISTERS:
      return Map(handle, *it->second.function, out, outSize, returned);
    case IOCTL_UNMAP_REGISTERS:
      return Unmap(handle, in, inSize);
    default:
      SetLastError(ERROR_INVALID_FUNCTION);
      return false;
  }
}

bool PciBus::Map(DeviceHandle handle, Function& function, void* out, uint32_t outSize, uint32_t* returned) {
  constexpr uint32_t kAnswerBytes = 12;
  if (out == nullptr || outSize < kAnswerBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  void* base = ::mmap(nullptr, function.size, PROT_READ | PROT_WRITE, MAP_SHARED, function.resource.Descriptor(), 0);
  if (base == MAP_FAILED) {
    const int error = errno;
    TraceFunction(function.address, "cannot map " + EscapeForTrace(function.resourcePath) + ": " + ErrnoText(error));
    SetLastError(error == EPERM || error == EACCES ? ERROR_ACCESS_DENIED : kErrorGenFailure);
    return false;
  }
  auto window = std::make_unique<MappedWindow>(handle, static_cast<uint8_t*>(base), function.size);

  // With memory decoding off nothing answers at BAR 0 and every read gives
  // all ones; the board layer would then only see a DSP that never answers.
  if (window->read(kHstrOffset) == kMasterAbortValue) {
    const std::string directory = EscapeForTrace(function.deviceDirectory);
    TraceFunction(function.address, "host status reads 0xFFFFFFFF: memory decoding seems off; check the "
                                    "command register in " + directory +
                                        "/config or enable the device (write 1 to " + directory + "/enable)");
  }

  const uint32_t token = NewWindowToken();
  const uint32_t answer[3] = {token, static_cast<uint32_t>(std::min<size_t>(function.size, UINT32_MAX)), 0};
  windows_[token] = std::move(window);
  std::memcpy(out, answer, sizeof answer);
  if (returned != nullptr) *returned = kAnswerBytes;
  return true;
}

bool PciBus::Unmap(DeviceHandle handle, const void* in, uint32_t inSize) {
  uint32_t words[2] = {0, 0};
  if (in == nullptr || (inSize != 4 && inSize != 8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::memcpy(words, in, inSize);
  auto it = windows_.find(words[0]);
  if (words[1] != 0 || it == windows_.end() || it->second->Owner() != handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  windows_.erase(it);
  return true;
}

void PciBus::DropWindowsOf(DeviceHandle handle) {
  std::erase_if(windows_, [handle](const auto& entry) { return entry.second->Owner() == handle; });
}

bool PciBus::CloseDevice(DeviceHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  DropWindowsOf(handle);
  const std::string address = it->second.function->address;
  handles_.erase(it);  // the last handle of a board closes resource0 and so drops the lock
  if (auto held = held_.find(address); held != held_.end() && held->second.expired()) held_.erase(held);
  return true;
}

RegisterWindow* PciBus::Window(uint32_t base) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(base);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::unique_ptr<DeviceBus> MakePciBus(const std::string& sysfsRoot) { return std::make_unique<PciBus>(sysfsRoot); }

}  // namespace platform
