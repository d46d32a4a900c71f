#include "platform/Trace.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// A write to a pipe or FIFO whose reader has gone raises SIGPIPE, which would
// end the program; while it is blocked in this thread the write fails with
// EPIPE instead, and the signal it left pending is taken back before the old
// mask returns. One guard covers every write of a trace line, to the file and
// to standard error alike.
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
  // Looks at the errno of a failed write: EPIPE left a SIGPIPE pending.
  void Failed(int error) {
    if (error == EPIPE) raised_ = true;
  }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool wasPending_ = false;
  bool blocked_ = false;
  bool raised_ = false;
};

// Standard error is shared with the terminal and the parent, so it stays
// blocking; a line it does not take (its reader has gone) is dropped.
void WriteToStandardError(const std::string& line, SigpipeBlocked& guard) {
  if (!WriteAll(STDERR_FILENO, line + '\n')) guard.Failed(errno);
}

enum class Sent { Whole, Dropped, Failed };

// How long the rest of a line that went out only in part may take; see
// SendWhole.
constexpr int kRestOfLineMs = 1000;

// Sends bytes (whole lines) to the trace file, which is open without waiting
// (O_NONBLOCK). A pipe or FIFO takes up to PIPE_BUF bytes in one write whole
// or not at all, so a reader that keeps it open and reads nothing costs a
// dropped line, never a wait. Longer text goes out only into an empty pipe,
// where it fits. Only another writer filling the pipe between that look and
// the write (or a device) can take a line in part; its rest is then given a
// short while before the line counts as dropped, torn.
Sent SendWhole(int fd, bool pipe, const std::string& bytes, bool& torn) {
  if (pipe && bytes.size() > PIPE_BUF) {
    int queued = 0;
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    if (::ioctl(fd, FIONREAD, &queued) != 0 || queued != 0 || capacity < 0 ||
        bytes.size() > static_cast<size_t>(capacity)) {
      return Sent::Dropped;
    }
  }
  ssize_t n;
  do n = ::write(fd, bytes.data(), bytes.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::Dropped : Sent::Failed;
  size_t done = static_cast<size_t>(n);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestOfLineMs);
  while (done < bytes.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd out{fd, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&out, 1, static_cast<int>(left.count())) == 0) {
      torn = true;
      return Sent::Dropped;
    }
    n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return Sent::Failed;
    }
    done += static_cast<size_t>(n);
  }
  return Sent::Whole;
}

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
  // holding the program until one comes, and, kept on, a full one refuses a
  // line instead of holding the program until its reader reads.
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    const bool fifo = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    SigpipeBlocked guard;
    WriteToStandardError(GiveUpFile(fifo && error == ENXIO ? "a FIFO with no reader"
                                                           : "cannot be opened for writing: " + ErrorText(error)),
                         guard);
    return;
  }
  struct stat st {};
  pipe_ = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
  fd_ = fd;
}

FileTraceSink::~FileTraceSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileTraceSink::WritesToFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

std::string FileTraceSink::GiveUpFile(const std::string& why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return "KX4_TRACE=" + EscapeForTrace(path_) + ": " + why + "; the trace goes to standard error";
}

std::string FileTraceSink::DroppedNote() const {
  return "KX4_TRACE=" + EscapeForTrace(path_) + ": " + std::to_string(dropped_) +
         (dropped_ == 1 ? " trace line" : " trace lines") + " dropped while its reader was not reading";
}

void FileTraceSink::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  SigpipeBlocked guard;
  if (fd_ >= 0) {
    // The note of what was dropped goes out in the same write as the line.
    std::string bytes = torn_ ? "\n" : "";
    if (dropped_ > 0) bytes += DroppedNote() + '\n';
    bytes += line;
    bytes += '\n';
    bool torn = false;
    const Sent sent = SendWhole(fd_, pipe_, bytes, torn);
    if (sent == Sent::Whole) {
      dropped_ = 0;
      torn_ = false;
      return;
    }
    if (sent == Sent::Dropped) {
      ++dropped_;
      torn_ = torn_ || torn;
      return;
    }
    const int error = errno;
    guard.Failed(error);
    if (dropped_ > 0) WriteToStandardError(DroppedNote(), guard);
    WriteToStandardError(GiveUpFile(error == EPIPE ? "the FIFO's reader has gone" : "write failed: " + ErrorText(error)),
                         guard);
  }
  WriteToStandardError(line, guard);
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
