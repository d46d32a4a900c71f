#include "sim/SimState.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/DeviceBus.h"
#include "platform/Trace.h"

namespace sim {
namespace {

// A flash image is the whole flash, one byte a word; a state text of a few
// hundred lines stays far below its limit.
constexpr uint64_t kFlashImageBytes = 0x10000;
constexpr uint64_t kMaxStateTextBytes = 0x10000;
// Names tried for a state file set aside: ".unusable", ".unusable.2", ...
constexpr int kAsideNames = 1000;

using platform::ErrnoText;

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

// Reads a state file whose size must lie in [MinBytes, MaxBytes]; a size
// outside counts before anything the read found.
StateFileRead ReadStateFile(const std::string& path, uint64_t minBytes, uint64_t maxBytes) {
  StateFileRead r;
  platform::WholeFile file = platform::ReadWholeRegularFile(path, maxBytes);
  if (file.Result == platform::WholeFileResult::Missing) return r;
  r.present = true;
  switch (file.Fault) {
    case platform::WholeFileFault::NotRegular:
      r.fault = "is not a regular file";
      return r;
    case platform::WholeFileFault::CannotOpen:
      r.fault = "cannot be opened: " + ErrnoText(file.Error);
      return r;
    default:
      break;
  }
  if (file.Fault == platform::WholeFileFault::TooLarge || file.Size < minBytes) {
    r.fault = "holds " + std::to_string(file.Size) + " bytes, " + (minBytes == maxBytes ? "not " : "more than ") +
              std::to_string(maxBytes);
  } else if (file.Fault == platform::WholeFileFault::CannotRead) {
    r.fault = "cannot be read: " + ErrnoText(file.Error);
  } else if (file.Bytes.size() < file.Size) {
    r.fault = "ended after " + std::to_string(file.Bytes.size()) + " of its " + std::to_string(file.Size) + " bytes";
  } else {
    // What the file grew by after the open is not part of the state read.
    file.Bytes.resize(static_cast<size_t>(file.Size));
    r.bytes = std::move(file.Bytes);
  }
  return r;
}

// What each step of a durable write says when it fails, and whether it
// names the directory rather than the temporary file.
constexpr struct {
  const char* verb;
  bool directory;
} kWriteSteps[] = {
    {"create", false}, {"write", false}, {"set the mode of", false}, {"flush", false}, {"close", false},
    {"rename", false}, {"open", true},   {"flush", true},            {"close", true},
};
static_assert(std::size(kWriteSteps) == static_cast<size_t>(platform::WriteStep::CloseDirectory) + 1);

// What a durable write of the state found wrong, in the words of the trace.
std::string FailureText(const platform::WriteFailure& failure, const std::string& file,
                        const platform::DurableWrite& how) {
  const auto& step = kWriteSteps[static_cast<size_t>(failure.Step)];
  std::string what = std::string("cannot ") + step.verb + " " + Quoted(step.directory ? how.Directory : how.Temporary);
  if (failure.Step == platform::WriteStep::Rename) what += " to " + Quoted(file);
  return what + ": " + ErrnoText(failure.Error);
}

}  // namespace

std::string DefaultStateDirectory() {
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

void MakeStateDirectory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) platform::WriteTraceLine("simulated boards: state directory " + Quoted(dir) + ": " + ec.message());
}

std::string BoardName(size_t index, const SimBoard& board) {
  return "simulated board " + std::to_string(index) + " (" + board.Profile().Name + ")";
}

SimState::SimState(std::string directory, size_t index, SimBoard& board)
    : directory_(std::move(directory)), index_(index), board_(&board) {}

std::string SimState::File(const char* kind) const {
  return directory_ + "/board" + std::to_string(index_) + "-" + board_->Profile().Name + "." + kind;
}

bool SimState::Take() {
  const std::string file = File("lock");
  int error = lock_.Open(file, O_RDWR | O_CREAT, 0600);
  if (error == 0) error = lock_.Take();
  if (error == 0) return true;
  lock_.Release();
  if (error == EWOULDBLOCK) {
    platform::WriteTraceLine(BoardName(index_, *board_) + ": board in use by another process (" + Quoted(file) +
                             " is locked)");
    platform::SetLastError(platform::ERROR_SHARING_VIOLATION);
  } else {
    platform::WriteTraceLine(BoardName(index_, *board_) + ": cannot lock " + Quoted(file) + ": " + ErrnoText(error));
    platform::SetLastError(platform::ERROR_ACCESS_DENIED);
  }
  return false;
}

void SimState::Release() {
  Save();  // while the lock still keeps every other process out
  lock_.Release();
}

std::string SimState::FlashImage() const {
  const auto& flash = board_->Flash();
  return {flash.begin(), flash.end()};
}

std::string SimState::StateText() const {
  const SimBoard& b = *board_;
  std::ostringstream state;
  state << "hctr " << b.Hctr() << "\n";
  state << "program " << static_cast<int>(b.Program()) << "\n";
  for (int r = 0; r < 256; ++r) {
    if (b.Register(r) != 0) state << "register " << r << " " << b.Register(r) << "\n";
  }
  return state.str();
}

std::optional<platform::WriteFailure> SimState::Write(const char* kind, const std::string& data) const {
  const std::string file = File(kind);
  platform::DurableWrite how;
  how.Directory = directory_;
  how.Temporary = file + ".new";
  auto failure = platform::WriteFileDurably(file, data, how);
  if (failure) {
    platform::WriteTraceLine(BoardName(index_, *board_) + ": state not kept: " + FailureText(*failure, file, how));
  }
  return failure;
}

bool SimState::Save() {
  // Without a state directory the boards live in memory only; a board this
  // process does not hold is another holder's to keep.
  if (directory_.empty() || !lock_.Held()) return true;
  const bool flashKept = !Write("flash", FlashImage());
  const bool stateKept = !Write("state", StateText());
  return flashKept && stateKept;
}

bool SimState::StoreFlashByte(size_t at, uint8_t value) {
  auto& flash = board_->Flash();
  const uint8_t before = flash[at];
  flash[at] = value;
  if (directory_.empty() || !lock_.Held()) return true;
  // The rest of the state first: when that cannot be kept, the flash image
  // on disk is not touched at all.
  if (Write("state", StateText())) {
    flash[at] = before;
    return false;
  }
  const auto failure = Write("flash", FlashImage());
  if (!failure) return true;
  // A refused byte is in the flash neither in memory nor on disk: an image
  // that reached its name all the same is written again without it.
  flash[at] = before;
  if (failure->InPlace()) Write("flash", FlashImage());
  return false;
}

void SimState::SetAside(const std::string& file, const std::string& fault) const {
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
  const std::string head = BoardName(index_, *board_) + ": " + Quoted(file) + " " + fault;
  if (aside.empty()) {
    platform::WriteTraceLine(head + "; cannot be set aside: every name for it is taken");
  } else if (::rename(file.c_str(), aside.c_str()) != 0) {
    platform::WriteTraceLine(head + "; cannot be set aside: " + ErrnoText(errno));
  } else {
    platform::WriteTraceLine(head + "; kept as " + Quoted(aside) + ", the board starts without it");
  }
}

void SimState::Load() {
  SimBoard& b = *board_;
  const std::string flashFile = File("flash");
  const StateFileRead flash = ReadStateFile(flashFile, kFlashImageBytes, kFlashImageBytes);
  if (!flash.fault.empty()) {
    SetAside(flashFile, flash.fault);
  } else if (flash.present) {
    b.Flash().assign(flash.bytes.begin(), flash.bytes.end());
  }
  const std::string stateFile = File("state");
  const StateFileRead text = ReadStateFile(stateFile, 0, kMaxStateTextBytes);
  if (!text.fault.empty()) SetAside(stateFile, text.fault);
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

}  // namespace sim
