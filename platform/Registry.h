#pragma once
// Stand-in for the Windows registry: the program's values live in one text
// file in the .reg export format ("Windows Registry Editor Version 5.00",
// [HKEY_LOCAL_MACHINE\Software\Quorvane\KX4PCI], "Name"="text",
// "Name"=dword:0000000a). The accessor below follows the class library's
// registry class: open a key, ask for values, read and write them, close.
//
// The file is found through KX4PCI_REGISTRY, else
// $XDG_CONFIG_HOME/Quorvane/KX4PCI.reg ($XDG_CONFIG_HOME defaults to
// $HOME/.config). It is read afresh by every OpenKey; every write re-reads
// it, changes one value and replaces the whole file by rename, so a reader
// never sees a half-written file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program's key under HKEY_LOCAL_MACHINE.
inline constexpr const char* kProgramRegistryKey = "Software\\Quorvane\\KX4PCI";
inline constexpr const char* kLocalMachineRoot = "HKEY_LOCAL_MACHINE";

// The file the store uses now (from the environment); empty when no place
// for it can be found.
std::string RegistryFilePath();

// ---- The file's contents ---------------------------------------------------

enum class RegistryValueType {
  String,   // REG_SZ:    "Name"="text"
  Integer,  // REG_DWORD: "Name"=dword:0000000a
  Other,    // any hex/hex(n) form; kept as written, never read
};

struct RegistryValue {
  std::string Name;  // empty for the key's default value (written @)
  RegistryValueType Type = RegistryValueType::String;
  std::string Text;     // String: the text; Other: the data as written after '='
  int32_t Integer = 0;  // Integer only
  bool operator==(const RegistryValue&) const = default;
};

struct RegistrySection {
  std::string Key;  // full path, e.g. HKEY_LOCAL_MACHINE\Software\Quorvane\KX4PCI
  std::vector<RegistryValue> Values;
  bool operator==(const RegistrySection&) const = default;
};

// Key paths and value names compare without regard to ASCII case, as in the
// registry. A key appears once; within a key a name appears once.
struct RegistryDocument {
  std::vector<RegistrySection> Sections;

  RegistrySection* FindSection(std::string_view key);
  const RegistrySection* FindSection(std::string_view key) const;
  // True when the key or any key below it is present.
  bool HasKey(std::string_view key) const;
  RegistrySection& AddSection(std::string_view key);
  bool operator==(const RegistryDocument&) const = default;
};

const RegistryValue* FindValue(const RegistrySection& section, std::string_view name);
// Replaces a value of the same name (keeping its place) or appends it.
void SetValue(RegistrySection& section, RegistryValue value);

// Reads any bytes. Lines that do not make sense are passed over: values
// before the first key, unknown value forms, unterminated texts, deletion
// entries, comments. A UTF-16LE file (as regedit exports it) is read too,
// each character taken as one 8-bit character.
RegistryDocument ParseRegistryText(std::string_view bytes);
// Writes the header, then every key with its values, lines ended by CR LF.
std::string FormatRegistryText(const RegistryDocument& document);

// ---- The accessor ---------------------------------------------------------

class Registry {
 public:
  explicit Registry(std::string rootKey = kLocalMachineRoot);

  // Opens Key (a path below the root, parts separated by backslashes). With
  // CanCreate a missing key is created, and with it the file and its
  // directory. False when the key can be neither opened nor created; then
  // nothing can be read or written.
  bool OpenKey(const std::string& key, bool canCreate);
  void CloseKey();
  bool IsOpen() const { return open_; }

  // True for a value of any type.
  bool ValueExists(const std::string& name) const;
  // The value when it exists with that type; a value of another type counts
  // as absent.
  std::optional<std::string> ReadString(const std::string& name) const;
  std::optional<int32_t> ReadInteger(const std::string& name) const;

  // True when the value reached the file. A text or name holding a line
  // break cannot be stored in this format and is refused.
  bool WriteString(const std::string& name, const std::string& value);
  bool WriteInteger(const std::string& name, int32_t value);

  const std::string& RootKey() const { return root_; }
  // Full path of the open key, empty while none is open.
  const std::string& CurrentPath() const { return currentPath_; }

 private:
  bool Write(RegistryValue value);

  std::string root_;
  std::string file_;
  std::string currentPath_;
  RegistrySection snapshot_;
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
