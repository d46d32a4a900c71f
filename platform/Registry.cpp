#include "Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
// A registry export of the program's key is a few hundred bytes; anything
// this large is not a file of ours and is not read.
constexpr std::uintmax_t kMaxFileBytes = 16u << 20;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// regedit writes UTF-16LE with a byte-order mark; the program's texts are
// 8-bit, so each character below 256 becomes one byte and any other a '?'.
std::string DecodeBytes(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const unsigned unit = static_cast<unsigned char>(bytes[i]) |
                            (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8);
      out.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
    }
    return out;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return std::string(bytes);
}

// Reads a quoted text at the start of s (s[0] is the opening quote); \\ and
// \" are the escapes, any other backslash stands for itself. Gives the
// position after the closing quote, or npos when the text is unterminated.
size_t ReadQuoted(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out.push_back(s[++i]);
    } else {
      out.push_back(c);
    }
  }
  return std::string_view::npos;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

std::optional<int32_t> ParseDword(std::string_view digits) {
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  return static_cast<int32_t>(value);
}

// "hex:", "hex(7):" and the like: binary and the other typed forms.
bool IsOtherTypeData(std::string_view data) {
  if (!StartsWithNoCase(data, "hex")) return false;
  data.remove_prefix(3);
  if (!data.empty() && data.front() == ':') return true;
  if (data.empty() || data.front() != '(') return false;
  data.remove_prefix(1);
  size_t n = 0;
  while (n < data.size() && HexDigit(data[n]) >= 0) ++n;
  return n > 0 && data.size() >= n + 2 && data[n] == ')' && data[n + 1] == ':';
}

class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const size_t end = text_.find('\n', pos_);
    const size_t stop = end == std::string_view::npos ? text_.size() : end;
    line = Trim(text_.substr(pos_, stop - pos_));
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// One value line: a name ("..." or @), '=', and the data. Continuation
// lines of the hex forms are taken from the reader.
std::optional<RegistryValue> ParseValueLine(std::string_view line, LineReader& reader) {
  RegistryValue value;
  size_t pos = 0;
  if (line.front() == '@') {
    pos = 1;
  } else {
    pos = ReadQuoted(line, value.Name);
    if (pos == std::string_view::npos) return std::nullopt;
  }
  std::string_view rest = Trim(line.substr(pos));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest = Trim(rest.substr(1));
  if (rest.empty()) return std::nullopt;

  if (rest.front() == '"') {
    const size_t end = ReadQuoted(rest, value.Text);
    if (end != rest.size()) return std::nullopt;  // unterminated, or text after the quote
    value.Type = RegistryValueType::String;
    return value;
  }
  if (StartsWithNoCase(rest, "dword:")) {
    const auto number = ParseDword(Trim(rest.substr(6)));
    if (!number) return std::nullopt;
    value.Type = RegistryValueType::Integer;
    value.Integer = *number;
    return value;
  }
  if (IsOtherTypeData(rest)) {
    std::string data(rest);
    std::string_view next;
    while (!data.empty() && data.back() == '\\' && reader.Next(next)) {
      data.pop_back();
      data.append(next);
    }
    // Kept in a form that reads back the same: no trailing blanks or
    // continuation marks.
    while (!data.empty() && (data.back() == '\\' || IsBlank(data.back()))) data.pop_back();
    value.Type = RegistryValueType::Other;
    value.Text = std::move(data);
    return value;
  }
  return std::nullopt;  // deletion entries ("Name"=-) and unknown forms
}

// ---- Files -----------------------------------------------------------------

enum class LoadResult { Missing, Loaded, Failed };

LoadResult LoadDocument(const std::string& path, RegistryDocument& document) {
  document = {};
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return LoadResult::Missing;
  if (ec || status.type() == fs::file_type::directory) return LoadResult::Failed;
  std::ifstream in(path, std::ios::binary);
  if (!in) return LoadResult::Failed;
  std::string bytes;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxFileBytes) return LoadResult::Failed;
  }
  if (in.bad()) return LoadResult::Failed;
  document = ParseRegistryText(bytes);
  return LoadResult::Loaded;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the whole file beside the old one and renames it into place, so the
// file is always either the old or the new version, never a torn one.
bool SaveDocument(const std::string& path, const RegistryDocument& document) {
  std::error_code ec;
  fs::path target(path);
  if (fs::is_symlink(target, ec)) {
    // Keep a linked file linked: replace what the link points at.
    fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  mode_t mode = 0644;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;

  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  const std::string bytes = FormatRegistryText(document);
  bool ok = WriteAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here does not undo the write.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

std::string_view StripSeparators(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

}  // namespace

// ---- Document ----------------------------------------------------------------

RegistrySection* RegistryDocument::FindSection(std::string_view key) {
  for (auto& s : Sections) {
    if (EqualNoCase(s.Key, key)) return &s;
  }
  return nullptr;
}

const RegistrySection* RegistryDocument::FindSection(std::string_view key) const {
  for (const auto& s : Sections) {
    if (EqualNoCase(s.Key, key)) return &s;
  }
  return nullptr;
}

bool RegistryDocument::HasKey(std::string_view key) const {
  for (const auto& s : Sections) {
    if (EqualNoCase(s.Key, key)) return true;
    if (s.Key.size() > key.size() && s.Key[key.size()] == '\\' &&
        EqualNoCase(std::string_view(s.Key).substr(0, key.size()), key)) {
      return true;
    }
  }
  return false;
}

RegistrySection& RegistryDocument::AddSection(std::string_view key) {
  if (RegistrySection* existing = FindSection(key)) return *existing;
  Sections.push_back(RegistrySection{std::string(key), {}});
  return Sections.back();
}

const RegistryValue* FindValue(const RegistrySection& section, std::string_view name) {
  for (const auto& v : section.Values) {
    if (EqualNoCase(v.Name, name)) return &v;
  }
  return nullptr;
}

void SetValue(RegistrySection& section, RegistryValue value) {
  for (auto& v : section.Values) {
    if (EqualNoCase(v.Name, value.Name)) {
      value.Name = v.Name;
      v = std::move(value);
      return;
    }
  }
  section.Values.push_back(std::move(value));
}

RegistryDocument ParseRegistryText(std::string_view bytes) {
  const std::string text = DecodeBytes(bytes);
  RegistryDocument document;
  LineReader reader(text);
  // Index of the key that value lines belong to; none before the first key
  // and after a deletion entry or an unusable key line.
  constexpr size_t kNoKey = static_cast<size_t>(-1);
  size_t current = kNoKey;
  std::string_view line;
  while (reader.Next(line)) {
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      current = kNoKey;
      if (line.size() < 3 || line.back() != ']') continue;
      const std::string_view key = line.substr(1, line.size() - 2);
      if (key.front() == '-') continue;
      document.AddSection(key);
      for (size_t i = 0; i < document.Sections.size(); ++i) {
        if (EqualNoCase(document.Sections[i].Key, key)) current = i;
      }
      continue;
    }
    if (line.front() != '"' && line.front() != '@') continue;
    auto value = ParseValueLine(line, reader);
    if (value && current != kNoKey) SetValue(document.Sections[current], std::move(*value));
  }
  return document;
}

std::string FormatRegistryText(const RegistryDocument& document) {
  std::string out = kHeader;
  out += "\r\n\r\n";
  for (const auto& section : document.Sections) {
    out += "[";
    out += section.Key;
    out += "]\r\n";
    for (const auto& v : section.Values) {
      if (v.Name.empty()) {
        out += "@";
      } else {
        AppendQuoted(out, v.Name);
      }
      out += "=";
      switch (v.Type) {
        case RegistryValueType::String:
          AppendQuoted(out, v.Text);
          break;
        case RegistryValueType::Integer: {
          char digits[16];
          std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<uint32_t>(v.Integer));
          out += digits;
          break;
        }
        case RegistryValueType::Other:
          out += v.Text;
          break;
      }
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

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
  if (HasLineBreak(path)) return false;
  const std::string file = RegistryFilePath();
  if (file.empty()) return false;

  RegistryDocument document;
  const LoadResult loaded = LoadDocument(file, document);
  if (loaded == LoadResult::Failed) return false;  // never overwrite a file we cannot read
  if (loaded == LoadResult::Missing || !document.HasKey(path)) {
    if (!canCreate) return false;
    if (loaded == LoadResult::Missing) {
      std::error_code ec;
      const fs::path dir = fs::path(file).parent_path();
      if (!dir.empty()) fs::create_directories(dir, ec);
      if (ec) return false;
    }
    document.AddSection(path);
    if (!SaveDocument(file, document)) return false;
  }
  const RegistrySection* section = document.FindSection(path);
  snapshot_ = section != nullptr ? *section : RegistrySection{path, {}};
  file_ = file;
  currentPath_ = path;
  open_ = true;
  return true;
}

void Registry::CloseKey() {
  open_ = false;
  file_.clear();
  currentPath_.clear();
  snapshot_ = {};
}

bool Registry::ValueExists(const std::string& name) const {
  return open_ && FindValue(snapshot_, name) != nullptr;
}

std::optional<std::string> Registry::ReadString(const std::string& name) const {
  if (!open_) return std::nullopt;
  const RegistryValue* v = FindValue(snapshot_, name);
  if (v == nullptr || v->Type != RegistryValueType::String) return std::nullopt;
  return v->Text;
}

std::optional<int32_t> Registry::ReadInteger(const std::string& name) const {
  if (!open_) return std::nullopt;
  const RegistryValue* v = FindValue(snapshot_, name);
  if (v == nullptr || v->Type != RegistryValueType::Integer) return std::nullopt;
  return v->Integer;
}

bool Registry::WriteString(const std::string& name, const std::string& value) {
  if (HasLineBreak(value)) return false;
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
  if (!open_ || HasLineBreak(value.Name)) return false;
  // Start from the file as it is now, so values written by others since the
  // key was opened survive.
  RegistryDocument document;
  if (LoadDocument(file_, document) == LoadResult::Failed) return false;
  RegistrySection& section = document.AddSection(currentPath_);
  SetValue(section, std::move(value));
  if (!SaveDocument(file_, document)) return false;
  snapshot_ = section;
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
