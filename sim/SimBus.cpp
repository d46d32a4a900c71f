#include "SimBus.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "Trace.h"

namespace sim {
namespace {

// The driver interface version word that the simulated driver answers.
constexpr uint32_t kSimDriverVersion = 0x00030001;

// A flash image is the whole flash, one byte a word; a state text of a few
// hundred lines stays far below its limit.
constexpr uint64_t kFlashImageBytes = 0x10000;
constexpr uint64_t kMaxStateTextBytes = 0x10000;
// Names tried for a state file set aside: ".unusable", ".unusable.2", ...
constexpr int kAsideNames = 1000;

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Paths under the state directory, which comes from the environment, go into
// trace lines escaped.
std::string Quoted(const std::string& path) { return platform::EscapeForTrace(path); }

// What reading a state file gave: nothing (no such file: the board was never
// kept), its bytes, or why it cannot be used.
struct StateFileRead {
  bool present = false;
  std::string bytes;
  std::string fault;
};

// Reads a state file whose size must lie in [MinBytes, MaxBytes], looking at
// the size before reading any of it.
StateFileRead ReadStateFile(const std::string& path, uint64_t minBytes, uint64_t maxBytes) {
  StateFileRead r;
  // Opened as every outside file is, so a FIFO in its place cannot hold the program.
  platform::RegularFile file(path);
  if (!file.IsOpen()) {
    if (!file.Missing()) {
      r.present = true;
      r.fault = file.NotRegular() ? "is not a regular file" : "cannot be opened: " + file.ErrorText();
    }
    return r;
  }
  r.present = true;
  if (file.Size() < minBytes || file.Size() > maxBytes) {
    r.fault = "holds " + std::to_string(file.Size()) + " bytes, " + (minBytes == maxBytes ? "not " : "more than ") +
              std::to_string(maxBytes);
    return r;
  }
  r.bytes.resize(static_cast<size_t>(file.Size()));
  size_t done = 0;
  while (r.fault.empty() && done < r.bytes.size()) {
    const ssize_t n = file.Read(r.bytes.data() + done, r.bytes.size() - done);
    if (n < 0) {
      r.fault = "cannot be read: " + file.ErrorText();
    } else if (n == 0) {
      r.fault = "ended after " + std::to_string(done) + " of its " + std::to_string(r.bytes.size()) + " bytes";
    } else {
      done += static_cast<size_t>(n);
    }
  }
  return r;
}

// Writes the whole file next to its place, forces it to the disk, renames it
// there and forces the directory entry too, so that neither a crash nor a
// power loss leaves a torn file or loses a write that was reported done.
// Empty when it worked, else what failed.
std::string WriteDurably(const std::string& dir, const std::string& path, const std::string& data) {
  const std::string temp = path + ".new";
  int fd;
  do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return "cannot create " + Quoted(temp) + ": " + ErrorText(errno);
  std::string fault;
  size_t done = 0;
  while (fault.empty() && done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fault = "cannot write " + Quoted(temp) + ": " + ErrorText(n < 0 ? errno : EIO);
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (fault.empty() && ::fsync(fd) != 0) fault = "cannot flush " + Quoted(temp) + ": " + ErrorText(errno);
  if (::close(fd) != 0 && fault.empty()) fault = "cannot close " + Quoted(temp) + ": " + ErrorText(errno);
  if (fault.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
    fault = "cannot rename " + Quoted(temp) + " to " + Quoted(path) + ": " + ErrorText(errno);
  }
  if (!fault.empty()) {
    ::unlink(temp.c_str());
    return fault;
  }
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return "cannot open " + Quoted(dir) + ": " + ErrorText(errno);
  if (::fsync(dirFd) != 0) fault = "cannot flush " + Quoted(dir) + ": " + ErrorText(errno);
  if (::close(dirFd) != 0 && fault.empty()) fault = "cannot close " + Quoted(dir) + ": " + ErrorText(errno);
  return fault;
}

}  // namespace

SimBus::SimBus(const std::vector<BoardProfile>& profiles) {
  for (const auto& p : profiles) AddBoard(p);
}

SimBus::~SimBus() {
  for (size_t i = 0; i < boards_.size(); ++i) {
    if (lockFds_[i] >= 0) ReleaseBoard(i);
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

std::string SimBus::BoardName(size_t board) const {
  return "simulated board " + std::to_string(board) + " (" + boards_[board]->Profile().Name + ")";
}

void SimBus::SetStateDirectory(const std::string& dir) {
  stateDir_ = dir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The directory stays chosen: without it no lock can be taken, so no
  // board opens, rather than boards opening unlocked.
  if (ec) platform::WriteTraceLine("simulated boards: state directory " + Quoted(dir) + ": " + ec.message());
}

bool SimBus::TakeLock(size_t board) {
  const std::string file = StateFile(board, "lock");
  int fd;
  do fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  int rc = -1;
  if (fd >= 0) {
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
  }
  if (rc == 0) {
    lockFds_[board] = fd;
    return true;
  }
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (error == EWOULDBLOCK) {
    platform::WriteTraceLine(BoardName(board) + ": board in use by another process (" + Quoted(file) + " is locked)");
    platform::SetLastError(platform::ERROR_SHARING_VIOLATION);
  } else {
    platform::WriteTraceLine(BoardName(board) + ": cannot lock " + Quoted(file) + ": " + ErrorText(error));
    platform::SetLastError(platform::ERROR_ACCESS_DENIED);
  }
  return false;
}

void SimBus::ReleaseBoard(size_t board) {
  SaveState(board);  // while the lock still keeps every other process out
  ::close(lockFds_[board]);
  lockFds_[board] = -1;
}

bool SimBus::SaveState(size_t board) {
  // Without a state directory the boards live in memory only; a board this
  // process does not hold is another holder's to keep.
  if (stateDir_.empty()) return true;
  if (board >= boards_.size() || lockFds_[board] < 0) return true;
  SimBoard& b = *boards_[board];
  const auto& flash = b.Flash();
  std::ostringstream state;
  state << "hctr " << b.Hctr() << "\n";
  state << "program " << static_cast<int>(b.Program()) << "\n";
  for (int r = 0; r < 256; ++r) {
    if (b.Register(r) != 0) state << "register " << r << " " << b.Register(r) << "\n";
  }
  bool kept = true;
  for (const auto& [kind, data] : {std::pair<const char*, std::string>{"flash", std::string(flash.begin(), flash.end())},
                                   std::pair<const char*, std::string>{"state", state.str()}}) {
    if (const std::string fault = WriteDurably(stateDir_, StateFile(board, kind), data); !fault.empty()) {
      platform::WriteTraceLine(BoardName(board) + ": state not kept: " + fault);
      kept = false;
    }
  }
  return kept;
}

void SimBus::SetAside(size_t board, const std::string& file, const std::string& fault) {
  std::string aside;
  for (int n = 1; n <= kAsideNames && aside.empty(); ++n) {
    std::string name = file + ".unusable";
    if (n != 1) {
      name += '.';
      name += std::to_string(n);
    }
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) aside = name;
  }
  const std::string head = BoardName(board) + ": " + Quoted(file) + " " + fault;
  if (aside.empty()) {
    platform::WriteTraceLine(head + "; cannot be set aside: every name for it is taken");
  } else if (::rename(file.c_str(), aside.c_str()) != 0) {
    platform::WriteTraceLine(head + "; cannot be set aside: " + ErrorText(errno));
  } else {
    platform::WriteTraceLine(head + "; kept as " + Quoted(aside) + ", the board starts without it");
  }
}

void SimBus::LoadState(size_t board) {
  SimBoard& b = *boards_[board];
  const std::string flashFile = StateFile(board, "flash");
  const StateFileRead flash = ReadStateFile(flashFile, kFlashImageBytes, kFlashImageBytes);
  if (!flash.fault.empty()) {
    SetAside(board, flashFile, flash.fault);
  } else if (flash.present) {
    b.Flash().assign(flash.bytes.begin(), flash.bytes.end());
  }
  const std::string stateFile = StateFile(board, "state");
  const StateFileRead text = ReadStateFile(stateFile, 0, kMaxStateTextBytes);
  if (!text.fault.empty()) SetAside(board, stateFile, text.fault);
  std::istringstream state(text.bytes);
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
}

SimBoard& SimBus::AddBoard(const BoardProfile& profile) {
  boards_.push_back(std::make_unique<SimBoard>(profile));
  lockFds_.push_back(-1);
  const size_t n = boards_.size() - 1;
  boards_.back()->OnFlashWritten([this, n] { return SaveState(n); });
  paths_.push_back(platform::BoardInterfacePath(profile.SubsystemDevice, profile.SubsystemVendor,
                                                profile.PciRevision, std::to_string(n)));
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
  const auto index = static_cast<size_t>(board);
  if (b.Fault().OpenRefused) {
    platform::WriteTraceLine(BoardName(index) + ": board in use by another process");
    platform::SetLastError(platform::ERROR_SHARING_VIOLATION);
    return platform::kInvalidDeviceHandle;
  }
  if (b.Holders() == 0 && !stateDir_.empty()) {
    if (!TakeLock(index)) return platform::kInvalidDeviceHandle;
    LoadState(index);  // what the last holder left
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
  if (b.Holders() == 0 && lockFds_[board] >= 0) ReleaseBoard(board);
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
    std::vector<std::string> unknown;
    std::stringstream list(arguments);
    std::string name;
    while (std::getline(list, name, ',')) {
      if (name.empty()) continue;
      if (const BoardProfile* p = FindProfile(name)) {
        chosen.push_back(*p);
      } else {
        unknown.push_back("\"" + platform::EscapeForTrace(name) + "\"");
      }
    }
    // One line for whatever was wrong with the list, with the profiles
    // there are, so that a mistyped name is seen and mended at once.
    if (!unknown.empty() || chosen.empty()) {
      std::string line = "KX4_BOARDS=sim:" + platform::EscapeForTrace(arguments) + ": ";
      if (!unknown.empty()) {
        line += unknown.size() == 1 ? "unknown simulated board profile " : "unknown simulated board profiles ";
        for (size_t i = 0; i < unknown.size(); ++i) line += (i > 0 ? ", " : "") + unknown[i];
        if (chosen.empty()) line += ", ";
      }
      if (chosen.empty()) line += "no simulated board chosen";
      line += "; the profiles are ";
      for (size_t i = 0; i < Profiles().size(); ++i) line += (i > 0 ? ", " : "") + Profiles()[i].Name;
      platform::WriteTraceLine(line);
    }
    auto bus = std::make_unique<SimBus>(chosen);
    bus->SetStateDirectory(SimBus::DefaultStateDirectory());
    return bus;
  });
}

}  // namespace sim
