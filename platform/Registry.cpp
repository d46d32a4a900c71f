#include "Registry.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "Files.h"
#include "Trace.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

const std::string kHeader = "Windows Registry Editor Version 5.00";
// A registry export of the program's key is a few hundred bytes; anything
// this large is not a file of ours and is not read.
constexpr uint64_t kMaxFileBytes = 16u << 20;
// Links followed from the settings path to the file itself, at most.
constexpr int kMaxLinks = 40;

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
  text += "[" + std::string(key) + "]" + lineEnd_ + lineEnd_;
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
  return p.parent_path() / ("." + p.filename().string() + suffix);
}

void TraceNotWritten(const std::string& path, const std::string& what, int error) {
  WriteTraceLine("[REGISTRY] cannot write " + EscapeForTrace(path) + ": " + what + ": " +
                 std::error_code(error, std::generic_category()).message());
}

// How long a change waits for the settings lock while another process holds
// it. A writer holds it for one short read-modify-write; one that keeps it
// this long is stuck, and the change is given up rather than holding the
// program. The holder is another process, so this is real time, whatever
// clock the board's limits run on.
constexpr auto kLockWait = std::chrono::milliseconds(2000);
// How often the wait looks at the time.
constexpr long kLockSliceNs = 10'000'000;

// The signal that interrupts a wait for the lock: a real-time signal the
// program uses for nothing else.
int WakeSignal() { return SIGRTMAX - 2; }
void IgnoreWake(int) {}

// Takes the exclusive flock within the wait above: 0, or the errno of the
// failure (EWOULDBLOCK when the time ran out). The waiting is the kernel's
// own, so the lock is taken the moment its holder lets go, however briefly
// (a writer in a loop would keep it from a poller for ever); a timer sends
// this thread a signal every slice, whose handler does nothing but end the
// flock with EINTR, so that the time is looked at.
int LockWithinWait(int fd) {
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return 0;
  if (errno != EWOULDBLOCK) return errno;

  // The handler is the process's while a wait runs: one wait at a time.
  static std::mutex waiting;
  const std::lock_guard<std::mutex> guard(waiting);
  const int signal = WakeSignal();
  struct sigaction wake {}, previousAction {};
  wake.sa_handler = IgnoreWake;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no SA_RESTART: the flock must return
  if (::sigaction(signal, &wake, &previousAction) != 0) return errno;
  sigset_t only, previousMask;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, &previousMask);

  int result = EWOULDBLOCK;
  sigevent event {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = signal;
#ifdef sigev_notify_thread_id
  event.sigev_notify_thread_id = ::gettid();
#else
  event._sigev_un._tid = ::gettid();
#endif
  timer_t timer {};
  const itimerspec every{{0, kLockSliceNs}, {0, kLockSliceNs}};
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    result = errno;
  } else if (::timer_settime(timer, 0, &every, nullptr) != 0) {
    result = errno;  // without the timer the flock below could wait for ever
    ::timer_delete(timer);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
      if (::flock(fd, LOCK_EX) == 0) {
        result = 0;
        break;
      }
      if (errno != EINTR) {
        result = errno;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
    ::timer_delete(timer);
  }
  // A signal the timer sent after the last flock is taken back before the
  // signal's previous handling returns.
  ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
  const timespec now{0, 0};
  while (::sigtimedwait(&only, nullptr, &now) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::sigaction(signal, &previousAction, nullptr);
  return result;
}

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
class SettingsLock {
 public:
  explicit SettingsLock(const std::string& path) {
    std::error_code ec;
    const fs::path dir = fs::path(path).parent_path();
    if (!dir.empty()) fs::create_directories(dir, ec);
    if (ec) return;
    const std::string lock = Beside(path, ".lock").string();
    do fd_ = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      const int error = errno;
      TraceNotWritten(path, "lock file " + EscapeForTrace(lock), error);
      return;
    }
    const bool gaveUpBefore = GaveUpOn(lock);
    int error;
    if (gaveUpBefore) {
      do error = ::flock(fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
      while (error == EINTR);
    } else {
      error = LockWithinWait(fd_);
    }
    if (error == 0) {
      if (gaveUpBefore) SetGaveUpOn({});
      return;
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
    ::close(fd_);
    fd_ = -1;
  }
  ~SettingsLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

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

// Writes the whole file to the one temporary name beside it and renames it
// into place, so the file is always either the old or the new version. Runs
// under the settings lock, so no other writer uses the temporary name; what a
// killed writer left there is replaced.
bool Save(const std::string& path, const RegistryFile& file) {
  const std::string temp = Beside(path, ".new").string();
  ::unlink(temp.c_str());
  int fd;
  do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    TraceNotWritten(path, EscapeForTrace(temp), error);
    return false;
  }
  struct stat old {};
  bool ok = WriteAll(fd, file.Bytes());
  if (ok && ::stat(path.c_str(), &old) == 0) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    TraceNotWritten(path, EscapeForTrace(temp), error);
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here does not undo the write.
  fs::path dir = fs::path(path).parent_path();
  if (dir.empty()) dir = ".";
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  const std::string where = RegistryFilePath();
  if (where.empty()) return false;
  const std::string file = ResolveLinks(where);

  RegistryFile contents;
  LoadResult loaded = Load(file, contents);
  if (loaded == LoadResult::Failed) return false;
  if (loaded == LoadResult::Missing || !contents.HasKey(path)) {
    if (!canCreate) return false;
    const SettingsLock lock(file);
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
    snapshot_[Lower(v.Name)] = std::move(v);
  }
}

const RegistryValue* Registry::Snapshot(const std::string& name) const {
  if (!open_) return nullptr;
  const auto it = snapshot_.find(Lower(name));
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
  const SettingsLock lock(file_);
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
