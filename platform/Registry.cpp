#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/Files.h"
#include "platform/Trace.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A registry export of the program's key is a few hundred bytes; anything
// this large is not a file of ours and is not read.
constexpr uint64_t kMaxFileBytes = 16u << 20;
// Links followed from the settings path to the file itself, at most.
constexpr int kMaxLinks = 40;

}  // namespace

// ---- Where the file lives -----------------------------------------------------

std::string RegistryFilePath() {
  if (const char* path = std::getenv("KX4PCI_REGISTRY"); path != nullptr && *path != '\0') return path;
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string homeDir = home != nullptr ? home : "";
    if (homeDir.empty()) {
      struct passwd entry {};
      struct passwd* found = nullptr;
      char buffer[4096];
      if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
          found->pw_dir != nullptr) {
        homeDir = found->pw_dir;
      }
    }
    if (homeDir.empty()) return {};
    base = homeDir + "/.config";
  }
  return base + "/Quorvane/KX4PCI.reg";
}

namespace {

// ---- Files -----------------------------------------------------------------

enum class LoadResult { Missing, Loaded, Failed };

// Follows the links of the last part of the path, so that the lock, the
// temporary file and the rename all happen beside the file itself.
std::string ResolveLinks(const std::string& path) {
  fs::path p(path);
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::error_code ec;
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.string();
}

void TraceNotRead(const std::string& path, const std::string& reason) {
  WriteTraceLine("[REGISTRY] " + EscapeForTrace(path) + " not read (" + reason +
                 "): its settings count as absent, the file is left as it is");
}

LoadResult Load(const std::string& path, RegistryFile& file) {
  std::string bytes, reason;
  switch (ReadWholeRegularFile(path, kMaxFileBytes, bytes, reason)) {
    case WholeFileResult::Missing:
      file = RegistryFile();
      return LoadResult::Missing;
    case WholeFileResult::Failed:
      TraceNotRead(path, reason);
      return LoadResult::Failed;
    case WholeFileResult::Read:
      break;
  }
  file = RegistryFile(bytes);
  if (!file.Readable()) {
    TraceNotRead(path, "a UTF-16 text with an odd number of bytes");
    return LoadResult::Failed;
  }
  return LoadResult::Loaded;
}

fs::path Beside(const std::string& path, const char* suffix) {
  const fs::path p(path);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a
  // literal + string + literal here.
  std::string name(1, '.');
  name += p.filename().string();
  name += suffix;
  return p.parent_path() / name;
}

void TraceNotWritten(const std::string& path, const std::string& what, int error) {
  WriteTraceLine("[REGISTRY] cannot write " + EscapeForTrace(path) + ": " + what + ": " + ErrnoText(error));
}

// How long a change waits for the settings lock while another process holds
// it. A writer holds it for one short read-modify-write; one that keeps it
// this long is stuck, and the change is given up rather than holding the
// program.
constexpr auto kLockWait = std::chrono::milliseconds(2000);

// The lock file whose last wait ran out. While it stays held, a further
// change tries it once and does not wait again, so a stuck holder costs the
// program one wait, not one for every change.
std::mutex gaveUpMutex;
std::string gaveUpOn;

bool GaveUpOn(const std::string& lock) {
  std::lock_guard<std::mutex> guard(gaveUpMutex);
  return gaveUpOn == lock;
}

void SetGaveUpOn(const std::string& lock) {
  std::lock_guard<std::mutex> guard(gaveUpMutex);
  gaveUpOn = lock;
}

// The exclusive lock on the settings file's lock file, held for one
// read-modify-write; the directory is made first when it is missing. When
// another process keeps it for longer than the wait, the lock is not held
// and a trace line says that the change was not written.
FileLock LockSettings(const std::string& path) {
  FileLock held;
  std::error_code ec;
  const fs::path dir = fs::path(path).parent_path();
  if (!dir.empty()) fs::create_directories(dir, ec);
  if (ec) return held;
  const std::string lock = Beside(path, ".lock").string();
  if (const int error = held.Open(lock, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644); error != 0) {
    TraceNotWritten(path, "lock file " + EscapeForTrace(lock), error);
    return held;
  }
  const bool gaveUpBefore = GaveUpOn(lock);
  const int error = held.Take(gaveUpBefore ? std::chrono::milliseconds(0) : kLockWait);
  if (error == 0) {
    if (gaveUpBefore) SetGaveUpOn({});
    return held;
  }
  if (error != EWOULDBLOCK) {
    TraceNotWritten(path, "lock file " + EscapeForTrace(lock), error);
  } else if (gaveUpBefore) {
    WriteTraceLine("[REGISTRY] cannot write " + EscapeForTrace(path) + ": lock file " + EscapeForTrace(lock) +
                   " still held by another process");
  } else {
    WriteTraceLine("[REGISTRY] cannot write " + EscapeForTrace(path) + ": lock file " + EscapeForTrace(lock) +
                   " held by another process for " + std::to_string(kLockWait.count()) +
                   " ms; going on without writing, and without waiting again while it is held");
    SetGaveUpOn(lock);
  }
  held.Release();
  return held;
}

// Writes the whole file durably to the one temporary name beside it and
// renames it into place, so the file is always either the old or the new
// version, with the old one's mode. Runs under the settings lock, so no other
// writer uses the temporary name; what a killed writer left there is
// replaced. A directory entry that cannot be forced to the disk does not
// undo the write.
bool Save(const std::string& path, const RegistryFile& file) {
  DurableWrite how;
  how.Temporary = Beside(path, ".new").string();
  fs::path dir = fs::path(path).parent_path();
  if (dir.empty()) dir = ".";
  how.Directory = dir.string();
  how.Mode = 0644;
  how.KeepMode = true;
  how.FreshTemporary = true;
  const auto failure = WriteFileDurably(path, file.Bytes(), how);
  if (!failure || failure->InPlace()) return true;
  TraceNotWritten(path, EscapeForTrace(how.Temporary), failure->Error);
  return false;
}

std::string_view StripSeparators(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

}  // namespace

// ---- Accessor -------------------------------------------------------------------

Registry::Registry(std::string rootKey) : root_(std::move(rootKey)) {}

bool Registry::OpenKey(const std::string& key, bool canCreate) {
  CloseKey();
  const std::string_view relative = StripSeparators(key);
  if (root_.empty()) return false;
  std::string path = root_;
  if (!relative.empty()) {
    path += '\\';
    path += relative;
  }
  if (!RegistryCanHold(path)) return false;
  const std::string where = RegistryFilePath();
  if (where.empty()) return false;
  const std::string file = ResolveLinks(where);

  RegistryFile contents;
  LoadResult loaded = Load(file, contents);
  if (loaded == LoadResult::Failed) return false;
  if (loaded == LoadResult::Missing || !contents.HasKey(path)) {
    if (!canCreate) return false;
    const FileLock lock = LockSettings(file);
    if (!lock.Held()) return false;
    // Read again under the lock: another process may have written meanwhile.
    loaded = Load(file, contents);
    if (loaded == LoadResult::Failed) return false;
    if (!contents.HasKey(path)) {
      contents.AddKey(path);
      if (!Save(file, contents)) return false;
    }
  }
  file_ = file;
  currentPath_ = path;
  open_ = true;
  TakeSnapshot(contents);
  return true;
}

void Registry::CloseKey() {
  open_ = false;
  file_.clear();
  currentPath_.clear();
  snapshot_.clear();
}

void Registry::TakeSnapshot(const RegistryFile& file) {
  snapshot_.clear();
  for (auto& v : file.Values(currentPath_)) {
    snapshot_[RegistryFoldCase(v.Name)] = std::move(v);
  }
}

const RegistryValue* Registry::Snapshot(const std::string& name) const {
  if (!open_) return nullptr;
  const auto it = snapshot_.find(RegistryFoldCase(name));
  return it == snapshot_.end() ? nullptr : &it->second;
}

bool Registry::ValueExists(const std::string& name) const { return Snapshot(name) != nullptr; }

std::optional<std::string> Registry::ReadString(const std::string& name) const {
  const RegistryValue* v = Snapshot(name);
  if (v == nullptr || v->Type != RegistryValueType::String) return std::nullopt;
  return v->Text;
}

std::optional<int32_t> Registry::ReadInteger(const std::string& name) const {
  const RegistryValue* v = Snapshot(name);
  if (v == nullptr || v->Type != RegistryValueType::Integer) return std::nullopt;
  return v->Integer;
}

bool Registry::WriteString(const std::string& name, const std::string& value) {
  if (!RegistryCanHold(value)) return false;
  RegistryValue v;
  v.Name = name;
  v.Type = RegistryValueType::String;
  v.Text = value;
  return Write(std::move(v));
}

bool Registry::WriteInteger(const std::string& name, int32_t value) {
  RegistryValue v;
  v.Name = name;
  v.Type = RegistryValueType::Integer;
  v.Integer = value;
  return Write(std::move(v));
}

bool Registry::Write(RegistryValue value) {
  if (!open_ || !RegistryCanHold(value.Name)) return false;
  const FileLock lock = LockSettings(file_);
  if (!lock.Held()) return false;
  // Start from the file as it is now, so values written by others since the
  // key was opened survive.
  RegistryFile contents;
  if (Load(file_, contents) == LoadResult::Failed) return false;
  if (contents.SetValue(currentPath_, value) && !Save(file_, contents)) return false;
  TakeSnapshot(contents);
  return true;
}

// ---- Test helper ------------------------------------------------------------------

ScopedRegistryPath::ScopedRegistryPath(const std::string& path) {
  if (const char* old = std::getenv("KX4PCI_REGISTRY")) previous_ = old;
  ::setenv("KX4PCI_REGISTRY", path.c_str(), 1);
}

ScopedRegistryPath::~ScopedRegistryPath() {
  if (previous_) {
    ::setenv("KX4PCI_REGISTRY", previous_->c_str(), 1);
  } else {
    ::unsetenv("KX4PCI_REGISTRY");
  }
}


}  // namespace platform
