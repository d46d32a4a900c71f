#include "platform/Trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace platform {
namespace {

void AppendHex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xF];
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at text[at] (its first byte
// at least 0x80), or 0 when there is none.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The whole of bytes to fd; false with errno set when a write failed.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void WriteToStandardError(const std::string& line) { WriteAll(STDERR_FILENO, line + '\n'); }

// A write to a FIFO whose reader has gone raises SIGPIPE, which would end the
// program; while it is blocked in this thread the write fails with EPIPE
// instead, and the signal it left pending is taken back before the old mask
// returns.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
  }
  ~SigpipeBlocked() {
    if (!blocked_) return;
    if (raised_ && !wasPending_ && sigismember(&previous_, SIGPIPE) != 1) {
      const timespec now{0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool wasPending_ = false;
  bool blocked_ = false;
  bool raised_ = false;
};

std::atomic<TraceSink*> installed{nullptr};

TraceSink& DefaultSink() {
  static FileTraceSink sink([] {
    const char* path = std::getenv("KX4_TRACE");
    return std::string(path != nullptr ? path : "");
  }());
  return sink;
}

}  // namespace

std::string EscapeForTrace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        AppendHex(out, c);
      }
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (const size_t length = Utf8Length(text, i); length == 0) {
      // Not UTF-8: an 8-bit text, where 0x80..0x9F are the C1 controls.
      if (c <= 0x9F) {
        AppendHex(out, c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
    } else {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (c == 0xC2 && second <= 0x9F) {  // U+0080..U+009F
        AppendHex(out, c);
        AppendHex(out, second);
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
    }
  }
  return out;
}

FileTraceSink::FileTraceSink(const std::string& path) : path_(path) {
  if (path.empty()) return;
  // O_NONBLOCK: a FIFO without a reader refuses at once (ENXIO) instead of
  // holding the program until one comes.
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    const bool fifo = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    FallBackToStandardError(fifo && error == ENXIO ? "a FIFO with no reader"
                                                   : "cannot be opened for writing: " + ErrorText(error));
    return;
  }
  // Once open, a write waits for a slow reader as it would on standard
  // error, so that every line arrives whole.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
}

FileTraceSink::~FileTraceSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileTraceSink::WritesToFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

void FileTraceSink::FallBackToStandardError(const std::string& why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  WriteToStandardError("KX4_TRACE=" + EscapeForTrace(path_) + ": " + why + "; the trace goes to standard error");
}

void FileTraceSink::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) {
    SigpipeBlocked guard;
    if (WriteAll(fd_, line + '\n')) return;
    const int error = errno;
    if (error == EPIPE) guard.Raised();
    FallBackToStandardError(error == EPIPE ? "the FIFO's reader has gone" : "write failed: " + ErrorText(error));
  }
  WriteToStandardError(line);
}

TraceSink* SetTraceSink(TraceSink* sink) { return installed.exchange(sink); }

void WriteTraceLine(const std::string& line) {
  TraceSink* sink = installed.load();
  (sink != nullptr ? *sink : DefaultSink()).Write(line);
}

void CapturingTraceSink::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(line);
}

std::vector<std::string> CapturingTraceSink::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void CapturingTraceSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

bool CapturingTraceSink::Contains(const std::string& fragment) const { return Count(fragment) > 0; }

size_t CapturingTraceSink::Count(const std::string& fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& l : lines_) {
    if (l.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace platform
