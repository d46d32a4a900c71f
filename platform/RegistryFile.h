#pragma once
// The text format of the settings file: the Windows .reg export format
// ("Windows Registry Editor Version 5.00",
// [HKEY_LOCAL_MACHINE\Software\Quorvane\KX4PCI], "Name"="text",
// "Name"=dword:0000000a), read into its keys and values and changed one
// value line at a time, every other line kept byte for byte. The store that
// finds, locks and writes the file is platform/Registry.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// Key paths and value names compare without regard to ASCII case, as in the
// registry: the form in which they compare.
std::string RegistryFoldCase(std::string_view name);
// False for a text or name holding a line break: this format cannot hold it.
bool RegistryCanHold(std::string_view text);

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

// A settings file held as its lines, each exactly as it was read, with an
// index of its keys and values built in one pass.
//
// Key paths and value names compare without regard to ASCII case, as in the
// registry. A key may appear more than once; its values are those of all its
// sections, a later entry of a name winning over an earlier one. Lines that
// do not make sense are kept but mean nothing: values before the first key or
// under a deleted key ([-...]), unknown value forms, unterminated texts,
// deletion entries ("Name"=-), comments.
//
// Texts are 8-bit. A file that starts with the UTF-16LE or UTF-16BE
// byte-order mark is read and written in that form, each character below 256
// being one 8-bit character and any other read as '?' (lines holding them are
// kept as they are); any other file is 8-bit text, a UTF-8 byte-order mark
// kept in front of it.
class RegistryFile {
 public:
  explicit RegistryFile(std::string_view bytes = {});

  // False when the bytes are not a whole text: a UTF-16 file with an odd
  // number of bytes. Such a file is never changed.
  bool Readable() const { return readable_; }
  // The file: the byte-order mark and every line, unchanged lines byte for
  // byte as read.
  const std::string& Bytes() const { return bytes_; }

  // True when the key or any key below it is present.
  bool HasKey(std::string_view key) const;
  // The key's values, each name once, in the order names first appear.
  std::vector<RegistryValue> Values(std::string_view key) const;

  // Appends the key at the end of the file when it has none; true when the
  // file changed.
  bool AddKey(std::string_view key);
  // Gives a value of the key (added when missing) its type and data: the
  // line of the entry that holds it now is replaced (its name keeps its
  // spelling), or a new line goes in after the last line of the key's last
  // section that is neither blank nor a comment. True when the file changed;
  // a value that already holds that data changes nothing.
  bool SetValue(std::string_view key, const RegistryValue& value);

 private:
  enum class Encoding { Bytes, Utf8, Utf16LE, Utf16BE };
  struct Line {
    size_t Begin = 0;  // in bytes_
    size_t End = 0;    // past its line end
  };
  struct Section {
    size_t Header = 0;  // the line of "[...]"
    size_t End = 0;     // one past its last line
  };
  struct Entry {
    size_t First = 0;  // the value's line
    size_t Lines = 1;  // with the continuation lines of a hex form
    RegistryValue Value;
  };

  // A line's text without its line end; scratch holds it when it had to be
  // decoded.
  std::string_view Text(size_t line, std::string& scratch) const;
  std::string Encode(std::string_view text) const;
  bool EndsLine(size_t line) const;
  // Lines [first, first + count) become the encoded text (count 0: it goes
  // in before line first, or at the end), and the file is read again.
  void Replace(size_t first, size_t count, std::string_view text);
  void Parse();

  Encoding encoding_ = Encoding::Bytes;
  bool readable_ = true;
  size_t markBytes_ = 0;          // the byte-order mark in front of the lines
  std::string lineEnd_ = "\r\n";  // the file's own, for the lines the store writes
  std::string bytes_;             // the whole file
  // What one pass over bytes_ finds; made again after every change.
  std::vector<Line> lines_;
  std::vector<Section> sections_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> lastSectionOfKey_;           // lower-case key -> section
  std::unordered_map<std::string, std::vector<size_t>> entriesOfKey_;  // lower-case key -> entries
};

}  // namespace platform
