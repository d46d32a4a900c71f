#include "board/ADAPTER.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

bool Contains(const char* text, std::string_view fragment) {
  return std::string_view(text).find(fragment) != std::string_view::npos;
}

}  // namespace

bool IsBoardInterfacePath(const char* Path) {
  if (Path == nullptr) return false;
  // The bus part is looked for from its second backslash on, with its
  // separator ("\?\pci#"); the ids may also come in the USB-style spelling.
  static const std::string bus = std::string(platform::kBoardPathBus.substr(1)) + platform::kBoardPathSeparator;
  return Contains(Path, bus) && (Contains(Path, platform::kBoardPathIds) || Contains(Path, "vid_1057&pid_1801"));
}

TAdapter::TAdapter() : SetupApiLibrary(platform::GetDeviceBus()), SoftwareLock(0) {}

TAdapter::~TAdapter() {
  SoftwareLock = 0;
  SetupApiLibrary = nullptr;
}

platform::DeviceHandle TAdapter::EnumerateAndOpen(const platform::Guid& Guid, int32_t Index) {
  if (SetupApiLibrary == nullptr) return kClosedDeviceHandle;
  platform::DeviceHandle kept = kClosedDeviceHandle;
  int32_t counter = 0;
  for (const std::string& path : SetupApiLibrary->ListInterfaces(Guid)) {
    if (!IsBoardInterfacePath(path.c_str())) continue;
    // A path that does not fit is passed over: a shortened one could name
    // another device.
    if (path.size() >= kDevicePathSize) continue;
    std::memcpy(DevicePath, path.c_str(), path.size() + 1);
    const platform::DeviceHandle handle = SetupApiLibrary->OpenDevice(path);
    if (handle == platform::kInvalidDeviceHandle) continue;
    if (counter == Index) {
      kept = handle;
      break;
    }
    ++counter;
    SetupApiLibrary->CloseDevice(handle);
  }
  return kept;
}

bool TAdapter::IsOpen() const { return DeviceHandle != kClosedDeviceHandle && OpenCount >= 1; }

bool TAdapter::DeviceControl(uint32_t Code, const void* InBuffer, uint32_t InSize, void* OutBuffer,
                             uint32_t OutSize, uint32_t& Returned) {
  if (!IsOpen() || SetupApiLibrary == nullptr) return false;
  if (SetupApiLibrary->DeviceIoControl(DeviceHandle, Code, InBuffer, InSize, OutBuffer, OutSize,
                                       &Returned)) {
    return true;
  }
  // The caller may look at the request's error; closing the device on the
  // way must not replace it.
  const uint32_t error = platform::GetLastError();
  HandleIoError();
  platform::SetLastError(error);
  return false;
}

void TAdapter::HandleIoError() {
  switch (platform::GetLastError()) {
    case platform::ERROR_INVALID_PARAMETER:
    case platform::ERROR_BUSY_DRIVE:
    case platform::ERROR_BUSY:
      return;
    default:
      CloseOnError();
  }
}

void TAdapter::CloseOnError() {
  if (DeviceHandle != kClosedDeviceHandle && OpenCount > 0) {
    if (SetupApiLibrary != nullptr) SetupApiLibrary->CloseDevice(DeviceHandle);
    DeviceHandle = kClosedDeviceHandle;
    OpenCount = 0;
    DeviceError();
  }
}

void TAdapter::DeviceError() {}
