#pragma once
// Stand-in for the Windows registry: the program's values live in one text
// file in the .reg export format (platform/RegistryFile.h). The accessor
// below follows the class library's registry class: open a key, ask for
// values, read and write them, close.
//
// The file is found through KX4PCI_REGISTRY, else
// $XDG_CONFIG_HOME/Quorvane/KX4PCI.reg ($XDG_CONFIG_HOME defaults to
// $HOME/.config). It belongs to the person as much as to the program: they
// may edit it, export into it with the registry editor (UTF-16 with a
// byte-order mark) or keep other keys, comments and deletion entries in it.
// So the store changes only the lines of the values it writes, keeps every
// other line byte for byte, and never writes a file it could not read whole.
//
// Every OpenKey reads the file afresh. A change is made under an exclusive
// flock on a lock file beside the settings file (".KX4PCI.reg.lock"): read,
// change, write the whole file to one temporary name (".KX4PCI.reg.new") and
// rename it into place, so that writers in several processes never lose each
// other's values and a reader never sees a half-written file. Reading takes
// no lock. A change waits about 2 s for a lock that another process holds;
// then it is not written (a key to be created counts as one that cannot be,
// a write gives false), a trace line says so, and while that lock stays held
// later changes try it once without waiting again. A settings path that is a
// symbolic link is written through to its target.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/RegistryFile.h"

namespace platform {

// The program's key under HKEY_LOCAL_MACHINE.
inline constexpr const char* kProgramRegistryKey = "Software\\Quorvane\\KX4PCI";
inline constexpr const char* kLocalMachineRoot = "HKEY_LOCAL_MACHINE";

// The file the store uses now (from the environment); empty when no place
// for it can be found.
std::string RegistryFilePath();

// ---- The accessor ---------------------------------------------------------

class Registry {
 public:
  explicit Registry(std::string rootKey = kLocalMachineRoot);

  // Opens Key (a path below the root, parts separated by backslashes). With
  // CanCreate a missing key is created, and with it the file and its
  // directory. False when the key can be neither opened nor created; then
  // nothing can be read or written. A file that cannot be read whole (not a
  // regular file, unreadable, too large, a read error) counts as holding no
  // key, is left as it is, and a trace line says why.
  bool OpenKey(const std::string& key, bool canCreate);
  void CloseKey();
  bool IsOpen() const { return open_; }

  // True for a value of any type.
  bool ValueExists(const std::string& name) const;
  // The value when it exists with that type; a value of another type counts
  // as absent.
  std::optional<std::string> ReadString(const std::string& name) const;
  std::optional<int32_t> ReadInteger(const std::string& name) const;

  // True when the file holds the value afterwards (it is written only when
  // it changes). A text or name holding a line break cannot be stored in
  // this format and is refused.
  bool WriteString(const std::string& name, const std::string& value);
  bool WriteInteger(const std::string& name, int32_t value);

  const std::string& RootKey() const { return root_; }
  // Full path of the open key, empty while none is open.
  const std::string& CurrentPath() const { return currentPath_; }

 private:
  bool Write(RegistryValue value);
  const RegistryValue* Snapshot(const std::string& name) const;
  void TakeSnapshot(const RegistryFile& file);

  std::string root_;
  std::string file_;  // the settings file, symbolic links followed
  std::string currentPath_;
  std::unordered_map<std::string, RegistryValue> snapshot_;  // by lower-case name
  bool open_ = false;
};

// Points the store at another file for the life of the object (through
// KX4PCI_REGISTRY), so that tests never touch the user's own file.
class ScopedRegistryPath {
 public:
  explicit ScopedRegistryPath(const std::string& path);
  ~ScopedRegistryPath();
  ScopedRegistryPath(const ScopedRegistryPath&) = delete;
  ScopedRegistryPath& operator=(const ScopedRegistryPath&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace platform
