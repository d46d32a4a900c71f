#include "SimBus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Trace.h"

namespace sim {
namespace {

// The driver interface version word that the simulated driver answers.
constexpr uint32_t kSimDriverVersion = 0x00030001;

}  // namespace

SimBus::SimBus(const std::vector<BoardProfile>& profiles) {
  for (const auto& p : profiles) AddBoard(p);
}

SimBus::~SimBus() = default;

SimBoard& SimBus::AddBoard(const BoardProfile& profile) {
  boards_.push_back(std::make_unique<SimBoard>(profile));
  const size_t n = boards_.size() - 1;
  char path[160];
  std::snprintf(path, sizeof path,
                "\\\\?\\pci#ven_1057&dev_1801&subsys_%04x%04x&rev_%02x#%zu#{4d36e971-e325-11ce-c108-00c02be10318}",
                profile.SubsystemDevice, profile.SubsystemVendor, profile.PciRevision, n);
  paths_.push_back(path);
  boardOfPath_.push_back(static_cast<int>(n));
  return *boards_.back();
}

void SimBus::AddForeignInterface(const std::string& path) {
  paths_.push_back(path);
  boardOfPath_.push_back(-1);
}

std::string SimBus::PathOf(size_t index) const {
  for (size_t i = 0; i < paths_.size(); ++i) {
    if (boardOfPath_[i] == static_cast<int>(index)) return paths_[i];
  }
  return {};
}

std::vector<std::string> SimBus::ListInterfaces(const platform::Guid& interfaceClass) {
  if (!(interfaceClass == platform::kBoardInterfaceClass)) return {};
  return paths_;
}

platform::DeviceHandle SimBus::OpenDevice(const std::string& path) {
  const auto it = std::find(paths_.begin(), paths_.end(), path);
  if (it == paths_.end() || boardOfPath_[static_cast<size_t>(it - paths_.begin())] < 0) {
    platform::SetLastError(platform::ERROR_FILE_NOT_FOUND);
    return platform::kInvalidDeviceHandle;
  }
  const int board = boardOfPath_[static_cast<size_t>(it - paths_.begin())];
  SimBoard& b = *boards_[static_cast<size_t>(board)];
  if (b.Fault().OpenRefused || b.Held()) {
    platform::SetLastError(platform::ERROR_SHARING_VIOLATION);
    return platform::kInvalidDeviceHandle;
  }
  b.SetHeld(true);
  const platform::DeviceHandle h = nextHandle_++;
  handles_.push_back({h, Handle{board, 0}});
  platform::SetLastError(platform::ERROR_SUCCESS);
  return h;
}

bool SimBus::DeviceIoControl(platform::DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize,
                             void* out, uint32_t outSize, uint32_t* returned) {
  requests_.push_back({code, 1});
  if (returned != nullptr) *returned = 0;
  auto it = std::find_if(handles_.begin(), handles_.end(), [&](const auto& e) { return e.first == handle; });
  if (it == handles_.end()) {
    platform::SetLastError(platform::ERROR_INVALID_HANDLE);
    return false;
  }
  Handle& h = it->second;
  SimBoard& b = *boards_[static_cast<size_t>(h.board)];
  const Faults& f = b.Fault();
  if (auto fail = f.FailRequest.find(code);
      fail != f.FailRequest.end() && (f.FailOnlyInputSize == 0 || f.FailOnlyInputSize == inSize)) {
    platform::SetLastError(fail->second);
    return false;
  }
  switch (code) {
    case platform::IOCTL_DRIVER_VERSION:
      if (out == nullptr || outSize < 4) break;
      std::memcpy(out, &kSimDriverVersion, 4);
      if (returned != nullptr) *returned = 4;
      return true;
    case platform::IOCTL_MAP_REGISTERS: {
      if (out == nullptr || outSize < 12) break;
      h.base = f.MapDeliversBaseZero ? 0 : 0x10000u * static_cast<uint32_t>(h.board + 1);
      uint32_t words[3] = {h.base, 0, 0x20};
      std::memcpy(out, words, 12);
      if (returned != nullptr) *returned = 12;
      return true;
    }
    case platform::IOCTL_UNMAP_REGISTERS: {
      if (in == nullptr || (inSize != 4 && inSize != 8)) break;
      uint32_t base = 0;
      std::memcpy(&base, in, 4);
      if (base == 0 || base != h.base) break;
      h.base = 0;
      return true;
    }
    default:
      platform::SetLastError(platform::ERROR_INVALID_FUNCTION);
      return false;
  }
  platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
  return false;
}

bool SimBus::CloseDevice(platform::DeviceHandle handle) {
  auto it = std::find_if(handles_.begin(), handles_.end(), [&](const auto& e) { return e.first == handle; });
  if (it == handles_.end()) {
    platform::SetLastError(platform::ERROR_INVALID_HANDLE);
    return false;
  }
  boards_[static_cast<size_t>(it->second.board)]->SetHeld(false);
  handles_.erase(it);
  return true;
}

platform::RegisterWindow* SimBus::Window(uint32_t base) {
  if (base == 0) return nullptr;
  for (const auto& [handle, h] : handles_) {
    if (h.base == base) return boards_[static_cast<size_t>(h.board)].get();
  }
  return nullptr;
}

int SimBus::RequestCount(uint32_t code) const {
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                         [&](const auto& r) { return r.first == code; }));
}

int SimBus::OpenHandles() const { return static_cast<int>(handles_.size()); }

void RegisterSimBackend() {
  platform::RegisterBusBackend("sim", [](const std::string& arguments) {
    std::vector<BoardProfile> chosen;
    std::stringstream list(arguments);
    std::string name;
    while (std::getline(list, name, ',')) {
      if (name.empty()) continue;
      if (const BoardProfile* p = FindProfile(name)) {
        chosen.push_back(*p);
      } else {
        platform::WriteTraceLine("KX4_BOARDS: unknown simulated board profile \"" + name + "\"");
      }
    }
    return std::make_unique<SimBus>(chosen);
  });
}

}  // namespace sim
