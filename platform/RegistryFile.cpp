#include "platform/RegistryFile.h"

#include <cstdio>
#include <optional>

namespace platform {
namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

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

// A line that starts a key or a value is never the continuation of a hex
// form, so a value line the store adds after an unfinished one stays its own.
bool StartsEntry(std::string_view line) {
  return !line.empty() && (line.front() == '[' || line.front() == '"' || line.front() == '@');
}

// One value line: a name ("..." or @), '=', and the data. The continuation
// lines of the hex forms come from more(), which gives false when there is
// no further line to take.
template <typename More>
std::optional<RegistryValue> ParseValueLine(std::string_view line, More&& more) {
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
    std::string next;
    while (!data.empty() && data.back() == '\\' && more(next)) {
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

bool SameData(const RegistryValue& a, const RegistryValue& b) {
  if (a.Type != b.Type) return false;
  return a.Type == RegistryValueType::Integer ? a.Integer == b.Integer : a.Text == b.Text;
}

std::string FormatValueLine(const RegistryValue& v) {
  std::string out;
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
  return out;
}


}  // namespace

std::string RegistryFoldCase(std::string_view name) { return Lower(name); }

bool RegistryCanHold(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

// ---- The file ----------------------------------------------------------------

RegistryFile::RegistryFile(std::string_view bytes) : bytes_(bytes) {
  if (bytes.substr(0, 2) == "\xFF\xFE") {
    encoding_ = Encoding::Utf16LE;
    markBytes_ = 2;
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    encoding_ = Encoding::Utf16BE;
    markBytes_ = 2;
  } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding_ = Encoding::Utf8;
    markBytes_ = 3;
  }
  const bool wide = encoding_ == Encoding::Utf16LE || encoding_ == Encoding::Utf16BE;
  if (wide && (bytes.size() - markBytes_) % 2 != 0) readable_ = false;
  Parse();
  // The file's own line end, for the lines the store adds: a CR before the
  // first LF is the last character of the first line's text.
  if (!lines_.empty() && EndsLine(0)) {
    std::string scratch;
    const std::string_view text = Text(0, scratch);
    lineEnd_ = !text.empty() && text.back() == '\r' ? "\r\n" : "\n";
  }
}

std::string_view RegistryFile::Text(size_t line, std::string& scratch) const {
  std::string_view raw = std::string_view(bytes_).substr(lines_[line].Begin, lines_[line].End - lines_[line].Begin);
  if (encoding_ == Encoding::Bytes || encoding_ == Encoding::Utf8) {
    if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    return raw;
  }
  scratch.clear();
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    const auto a = static_cast<unsigned char>(raw[i]);
    const auto b = static_cast<unsigned char>(raw[i + 1]);
    const unsigned code = encoding_ == Encoding::Utf16LE ? (a | (b << 8)) : ((a << 8) | b);
    if (code == '\n' && i + 2 >= raw.size()) break;
    scratch.push_back(code < 0x100 ? static_cast<char>(code) : '?');
  }
  return scratch;
}

std::string RegistryFile::Encode(std::string_view text) const {
  if (encoding_ == Encoding::Bytes || encoding_ == Encoding::Utf8) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (encoding_ == Encoding::Utf16LE) {
      out.push_back(c);
      out.push_back('\0');
    } else {
      out.push_back('\0');
      out.push_back(c);
    }
  }
  return out;
}

bool RegistryFile::EndsLine(size_t line) const {
  const std::string_view raw =
      std::string_view(bytes_).substr(lines_[line].Begin, lines_[line].End - lines_[line].Begin);
  if (encoding_ == Encoding::Utf16LE) return raw.size() >= 2 && raw.substr(raw.size() - 2) == std::string_view("\n\0", 2);
  if (encoding_ == Encoding::Utf16BE) return raw.size() >= 2 && raw.substr(raw.size() - 2) == std::string_view("\0\n", 2);
  return !raw.empty() && raw.back() == '\n';
}

void RegistryFile::Replace(size_t first, size_t count, std::string_view text) {
  const size_t begin = first < lines_.size() ? lines_[first].Begin : bytes_.size();
  const size_t end = first + count < lines_.size() ? lines_[first + count].Begin : bytes_.size();
  bytes_.replace(begin, end - begin, text);
  Parse();
}

void RegistryFile::Parse() {
  lines_.clear();
  sections_.clear();
  entries_.clear();
  lastSectionOfKey_.clear();
  entriesOfKey_.clear();

  // The lines, each with its line end; the line-end unit is LF in every form.
  const bool wide = encoding_ == Encoding::Utf16LE || encoding_ == Encoding::Utf16BE;
  const std::string_view lf = encoding_ == Encoding::Utf16BE ? std::string_view("\0\n", 2) : std::string_view("\n\0", 2);
  size_t start = markBytes_;
  if (!wide) {
    for (size_t at; (at = bytes_.find('\n', start)) != std::string::npos; start = at + 1) {
      lines_.push_back(Line{start, at + 1});
    }
  } else {
    for (size_t i = start; i + 2 <= bytes_.size(); i += 2) {
      if (std::string_view(bytes_).substr(i, 2) != lf) continue;
      lines_.push_back(Line{start, i + 2});
      start = i + 2;
    }
  }
  if (start < bytes_.size()) lines_.push_back(Line{start, bytes_.size()});

  // The section that value lines belong to: none before the first key, under
  // a deleted key and after an unusable key line.
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t current = kNone;
  std::string currentKey;  // lower case
  std::string scratch, nextScratch;
  const auto close = [&](size_t end) {
    if (current != kNone) sections_[current].End = end;
  };
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string_view line = Trim(Text(i, scratch));
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      close(i);
      current = kNone;
      if (line.size() < 3 || line.back() != ']') continue;
      const std::string_view key = line.substr(1, line.size() - 2);
      if (key.front() == '-') continue;
      current = sections_.size();
      sections_.push_back(Section{i, lines_.size()});
      currentKey = Lower(key);
      lastSectionOfKey_[currentKey] = current;
      continue;
    }
    if (line.front() != '"' && line.front() != '@') continue;
    const size_t first = i;
    auto value = ParseValueLine(line, [&](std::string& next) {
      if (i + 1 >= lines_.size()) return false;
      const std::string_view following = Trim(Text(i + 1, nextScratch));
      if (StartsEntry(following)) return false;
      next.assign(following);
      ++i;
      return true;
    });
    if (value && current != kNone) {
      entriesOfKey_[currentKey].push_back(entries_.size());
      entries_.push_back(Entry{first, i - first + 1, std::move(*value)});
    }
  }
  close(lines_.size());
}

bool RegistryFile::HasKey(std::string_view key) const {
  const std::string lower = Lower(key);
  for (const auto& [present, section] : lastSectionOfKey_) {
    if (present == lower) return true;
    if (present.size() > lower.size() && present[lower.size()] == '\\' &&
        std::string_view(present).substr(0, lower.size()) == lower) {
      return true;
    }
  }
  return false;
}

std::vector<RegistryValue> RegistryFile::Values(std::string_view key) const {
  std::vector<RegistryValue> values;
  const auto it = entriesOfKey_.find(Lower(key));
  if (it == entriesOfKey_.end()) return values;
  std::unordered_map<std::string, size_t> position;
  for (size_t e : it->second) {
    const RegistryValue& v = entries_[e].Value;
    const auto [at, added] = position.emplace(Lower(v.Name), values.size());
    if (added) {
      values.push_back(v);
    } else {
      const std::string name = values[at->second].Name;  // the first spelling stays
      values[at->second] = v;
      values[at->second].Name = name;
    }
  }
  return values;
}

bool RegistryFile::AddKey(std::string_view key) {
  if (!readable_ || lastSectionOfKey_.count(Lower(key)) != 0) return false;
  std::string text;
  if (lines_.empty()) {
    text = kHeader + lineEnd_ + lineEnd_;
  } else {
    std::string scratch;
    if (!EndsLine(lines_.size() - 1)) text += lineEnd_;
    if (!Trim(Text(lines_.size() - 1, scratch)).empty()) text += lineEnd_;
  }
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a
  // literal + string + literal here.
  text += '[';
  text += key;
  text += ']';
  text += lineEnd_;
  text += lineEnd_;
  Replace(lines_.size(), 0, Encode(text));
  return true;
}

bool RegistryFile::SetValue(std::string_view key, const RegistryValue& value) {
  if (!readable_) return false;
  const std::string lowerKey = Lower(key);
  // The entry that gives the value now: the last one of that name.
  if (const auto it = entriesOfKey_.find(lowerKey); it != entriesOfKey_.end()) {
    for (auto e = it->second.rbegin(); e != it->second.rend(); ++e) {
      const Entry& entry = entries_[*e];
      if (!EqualNoCase(entry.Value.Name, value.Name)) continue;
      if (SameData(entry.Value, value)) return false;
      RegistryValue written = value;
      written.Name = entry.Value.Name;
      const bool ended = EndsLine(entry.First + entry.Lines - 1);
      Replace(entry.First, entry.Lines, Encode(FormatValueLine(written) + (ended ? lineEnd_ : std::string())));
      return true;
    }
  }
  AddKey(key);
  const Section& section = sections_[lastSectionOfKey_.at(lowerKey)];
  // After the section's last line of substance (blank lines and comments
  // that end a section belong to what follows), and never inside an entry.
  size_t after = section.Header + 1;
  std::string scratch;
  for (size_t i = section.Header + 1; i < section.End; ++i) {
    const std::string_view line = Trim(Text(i, scratch));
    if (!line.empty() && line.front() != ';') after = i + 1;
  }
  for (size_t e : entriesOfKey_[lowerKey]) {
    const Entry& entry = entries_[e];
    if (entry.First < after && after < entry.First + entry.Lines) after = entry.First + entry.Lines;
  }
  // Only the file's last line can lack a line end.
  std::string text = EndsLine(after - 1) ? std::string() : lineEnd_;
  text += FormatValueLine(value) + lineEnd_;
  Replace(after, 0, Encode(text));
  return true;
}

}  // namespace platform
