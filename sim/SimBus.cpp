#include "SimBus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Trace.h"

namespace sim {
namespace {

// The driver interface version word that the simulated driver answers.
constexpr uint32_t kSimDriverVersion = 0x00030001;

}  // namespace

SimBus::SimBus(const std::vector<BoardProfile>& profiles) {
  for (const auto& p : profiles) AddBoard(p);
}

SimBus::~SimBus() {
  for (int fd : lockFds_) {
    if (fd >= 0) ::close(fd);
  }
  if (!stateDir_.empty()) {
    for (size_t i = 0; i < boards_.size(); ++i) SaveState(i);
  }
}

std::string SimBus::DefaultStateDirectory() {
  if (const char* dir = std::getenv("KX4_SIM_STATE"); dir != nullptr && *dir != '\0') return dir;
  std::string base;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg != '\0') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::string(home) + "/.local/state";
  } else {
    base = "/tmp";
  }
  return base + "/kx4-testcenter/sim";
}

std::string SimBus::StateFile(size_t board, const char* kind) const {
  return stateDir_ + "/board" + std::to_string(board) + "-" + boards_[board]->Profile().Name + "." + kind;
}

void SimBus::SetStateDirectory(const std::string& dir) {
  stateDir_ = dir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    platform::WriteTraceLine("simulated boards: state directory " + dir + ": " + ec.message());
    stateDir_.clear();
    return;
  }
  for (size_t i = 0; i < boards_.size(); ++i) LoadState(i);
}

namespace {

// Writes the whole file next to its place and renames it there, so that a
// crash leaves either the old or the new contents, never a torn file.
bool WriteAtomically(const std::string& path, const std::string& data) {
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

}  // namespace

void SimBus::SaveState(size_t board) {
  if (stateDir_.empty() || board >= boards_.size()) return;
  SimBoard& b = *boards_[board];
  const auto& flash = b.Flash();
  if (!WriteAtomically(StateFile(board, "flash"), std::string(flash.begin(), flash.end()))) {
    platform::WriteTraceLine("simulated boards: cannot write " + StateFile(board, "flash"));
  }
  std::ostringstream state;
  state << "hctr " << b.Hctr() << "\n";
  state << "program " << static_cast<int>(b.Program()) << "\n";
  for (int r = 0; r < 256; ++r) {
    if (b.Register(r) != 0) state << "register " << r << " " << b.Register(r) << "\n";
  }
  WriteAtomically(StateFile(board, "state"), state.str());
}

void SimBus::LoadState(size_t board) {
  SimBoard& b = *boards_[board];
  std::ifstream flash(StateFile(board, "flash"), std::ios::binary);
  if (flash) {
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(flash)), std::istreambuf_iterator<char>());
    if (bytes.size() == b.Flash().size()) b.Flash() = bytes;
  }
  std::ifstream state(StateFile(board, "state"));
  std::string key;
  while (state >> key) {
    if (key == "hctr") {
      uint32_t v = 0;
      if (state >> v) b.SetHctr(v);
    } else if (key == "program") {
      int p = 0;
      if (state >> p && p >= 0 && p <= static_cast<int>(DspProgram::Kernel)) {
        b.RestoreProgram(static_cast<DspProgram>(p));
      }
    } else if (key == "register") {
      int r = 0;
      int32_t v = 0;
      if (state >> r >> v) b.SetRegister(r, v);
    } else {
      std::string rest;
      std::getline(state, rest);
    }
  }
  b.OnFlashWritten([this, board] { SaveState(board); });
}

SimBoard& SimBus::AddBoard(const BoardProfile& profile) {
  boards_.push_back(std::make_unique<SimBoard>(profile));
  lockFds_.push_back(-1);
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
  if (b.Fault().OpenRefused) {
    platform::SetLastError(platform::ERROR_SHARING_VIOLATION);
    return platform::kInvalidDeviceHandle;
  }
  if (b.Holders() == 0 && !stateDir_.empty()) {
    const auto index = static_cast<size_t>(board);
    const int fd = ::open(StateFile(index, "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      platform::SetLastError(platform::ERROR_SHARING_VIOLATION);
      return platform::kInvalidDeviceHandle;
    }
    lockFds_[index] = fd;
    LoadState(index);  // another process may have changed it
  }
  b.SetHolders(b.Holders() + 1);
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
  const auto board = static_cast<size_t>(it->second.board);
  handles_.erase(it);
  SimBoard& b = *boards_[board];
  b.SetHolders(b.Holders() - 1);
  if (b.Holders() == 0) {
    SaveState(board);
    if (lockFds_[board] >= 0) ::close(lockFds_[board]);
    lockFds_[board] = -1;
  }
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
    auto bus = std::make_unique<SimBus>(chosen);
    bus->SetStateDirectory(SimBus::DefaultStateDirectory());
    return bus;
  });
}

}  // namespace sim
