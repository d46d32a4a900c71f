/*
 * Plays the device driver for a set of simulated boards: a path is opened to a handle, a map
 * request gives the handle a register base, and Window turns that base back into the board behind
 * it. Boards and their kept states share one index, while the path list also holds foreign
 * interfaces and so needs its own table back to that index. The first open of a board takes its
 * lock and loads its state; the last close, or the end of the bus, releases it.
 */
#include "sim/SimBus.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/Trace.h"

namespace sim {
namespace {

// The driver interface version word that the simulated driver answers.
constexpr uint32_t kSimDriverVersion = 0x00030001;

}  // namespace

SimBus::SimBus(const std::vector<BoardProfile>& profiles) {
  for (const auto& p : profiles) AddBoard(p);
}

SimBus::~SimBus() {
  // Handles may still be open here. Releasing in the body comes before the members are destroyed,
  // so the boards the states were made for still exist.
  for (SimState& state : states_) {
    if (state.Held()) state.Release();
  }
}

void SimBus::SetStateDirectory(const std::string& dir) {
  // The directory stays chosen even when it cannot be made: without it no
  // lock can be taken, so no board opens, rather than boards opening
  // unlocked.
  MakeStateDirectory(dir);
  // Kept for boards added later, which get it in AddBoard; the loop below reaches the states that
  // exist already.
  stateDir_ = dir;
  for (SimState& state : states_) state.SetDirectory(dir);
}

SimBoard& SimBus::AddBoard(const BoardProfile& profile) {
  boards_.push_back(std::make_unique<SimBoard>(profile));
  const size_t n = boards_.size() - 1;
  states_.emplace_back(stateDir_, n, *boards_.back());
  // The callback holds the index and not a pointer into states_, because adding another board can
  // move that vector's elements. The boards are held by pointer and stay where they are, so a
  // reference returned earlier remains good.
  boards_.back()->OnFlashWrite([this, n](size_t at, uint8_t value) { return states_[n].StoreFlashByte(at, value); });
  paths_.push_back(platform::BoardInterfacePath(profile.SubsystemDevice, profile.SubsystemVendor,
                                                profile.PciRevision, std::to_string(n)));
  // Grows in step with paths_. With a board, a foreign interface and a second board it reads 0,
  // -1, 1, so PathOf(1) gives the third path.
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
  // A foreign interface is listed but cannot be opened: it fails just as an unknown path does.
  if (it == paths_.end() || boardOfPath_[static_cast<size_t>(it - paths_.begin())] < 0) {
    platform::SetLastError(platform::ERROR_FILE_NOT_FOUND);
    return platform::kInvalidDeviceHandle;
  }
  const int board = boardOfPath_[static_cast<size_t>(it - paths_.begin())];
  SimBoard& b = *boards_[static_cast<size_t>(board)];
  const auto index = static_cast<size_t>(board);
  if (b.Fault().OpenRefused) {
    platform::WriteTraceLine(BoardName(index, b) + ": board in use by another process");
    platform::SetLastError(platform::ERROR_SHARING_VIOLATION);
    return platform::kInvalidDeviceHandle;
  }
  // Only the first handle of this process locks and loads. Loading again for a second one would
  // replace the running board's state with an older stored one. With no directory chosen, boards
  // open without a lock.
  if (b.Holders() == 0 && !stateDir_.empty()) {
    if (!states_[index].Take()) return platform::kInvalidDeviceHandle;
    states_[index].Load();  // what the last holder left
  }
  // Counted only once the lock is held, so a failed open leaves the count at 0 and the next
  // attempt tries the lock again.
  b.SetHolders(b.Holders() + 1);
  const platform::DeviceHandle h = nextHandle_++;
  handles_.push_back({h, Handle{board, 0}});
  platform::SetLastError(platform::ERROR_SUCCESS);
  return h;
}

bool SimBus::DeviceIoControl(platform::DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize,
                             void* out, uint32_t outSize, uint32_t* returned) {
  // Recorded before anything is checked, so RequestCount includes requests that fail, even those
  // on an invalid handle.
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
  // A case that breaks out had unfit buffers or a wrong base and ends in ERROR_INVALID_PARAMETER;
  // a code not listed here gives ERROR_INVALID_FUNCTION.
  switch (code) {
    case platform::IOCTL_DRIVER_VERSION:
      if (out == nullptr || outSize < 4) break;
      std::memcpy(out, &kSimDriverVersion, 4);
      if (returned != nullptr) *returned = 4;
      return true;
    case platform::IOCTL_MAP_REGISTERS: {
      if (out == nullptr || outSize < 12) break;
      // Board 0 is mapped at 0x10000, board 1 at 0x20000. The base depends on the board alone, so
      // two handles of one board share it and Window may stop at the first match.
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
      // A handle that is not mapped has base 0; without the test for 0, unmapping base 0 would
      // succeed on it.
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
  // Copied before the erase, which invalidates the iterator. The handle's mapping goes with its
  // entry, so a close needs no unmap first.
  const auto board = static_cast<size_t>(it->second.board);
  handles_.erase(it);
  SimBoard& b = *boards_[board];
  b.SetHolders(b.Holders() - 1);
  if (b.Holders() == 0 && states_[board].Held()) states_[board].Release();
  return true;
}

platform::RegisterWindow* SimBus::Window(uint32_t base) {
  // Zero marks a handle that is not mapped and must not match one.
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
      // Empty names, as from a doubled comma, are passed over without a message. A name listed
      // twice makes two boards.
      if (name.empty()) continue;
      if (const BoardProfile* p = FindProfile(name)) {
        chosen.push_back(*p);
      } else {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a
        // literal + string + literal here.
        std::string quoted(1, '"');
        quoted += platform::EscapeForTrace(name);
        quoted += '"';
        unknown.push_back(std::move(quoted));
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
    // Unknown names do not stop the known ones from being used, and with none chosen the bus still
    // comes up, just without interfaces.
    auto bus = std::make_unique<SimBus>(chosen);
    bus->SetStateDirectory(DefaultStateDirectory());
    return bus;
  });
}

}  // namespace sim
