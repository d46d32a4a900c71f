#include "platform/Trace.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>

#include "platform/Files.h"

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

// The whole of bytes to fd, a blocking file description; false with errno
// set when a write failed.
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

enum class Sent { Whole, Dropped, Failed };

// How long the rest of a line that went out only in part may take: a reader
// that is reading takes a few pages in far less, and a stalled one then costs
// the program one short pause per torn line, never a wait for the reader.
constexpr int kRestOfLineMs = 1000;

// Whether a pipe takes size bytes now, whole. Up to PIPE_BUF bytes go in
// whole or not at all: a non-blocking write refuses them by itself, and on a
// blocking file description the free page that poll reports takes them.
// Longer text goes only into an empty pipe that holds it: a pipe that holds
// something may have less room than its size less what it holds (a page
// partly read is not filled again), and a write that fits only in part would
// tear the line.
bool HasRoom(int fd, bool blocking, size_t size) {
  if (size > PIPE_BUF) {
    int queued = 0;
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    return ::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0 && capacity >= 0 &&
           size <= static_cast<size_t>(capacity);
  }
  if (!blocking) return true;
  pollfd out{fd, POLLOUT, 0};
  int n;
  do n = ::poll(&out, 1, 0);
  while (n < 0 && errno == EINTR);
  return n == 1 && (out.revents & POLLOUT) != 0;
}

// Sends bytes (whole lines) to a pipe or FIFO without waiting for its
// reader: a line it has no room for is dropped, so a reader that keeps it
// open and reads nothing costs dropped lines, never a wait. Only another
// writer filling the pipe between the look and the write can take a line in
// part; its rest is then given a short while before the line counts as
// dropped, torn. On a blocking file description the rest goes in pieces of
// at most PIPE_BUF, each of which the free page poll reports takes at once.
Sent SendToPipe(int fd, bool blocking, const std::string& bytes, bool& torn) {
  if (!HasRoom(fd, blocking, bytes.size())) return Sent::Dropped;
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
    const size_t rest = bytes.size() - done;
    n = ::write(fd, bytes.data() + done, blocking ? std::min<size_t>(rest, PIPE_BUF) : rest);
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

FileTraceSink::FileTraceSink(const std::string& path) {
  file_.name = "KX4_TRACE=" + EscapeForTrace(path);
  standardError_.name = "standard error";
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
    const std::string why =
        fifo && error == ENXIO ? "a FIFO with no reader" : "cannot be opened for writing: " + ErrnoText(error);
    SigpipeBlocked guard;
    guard.Failed(SendToStandardError(CloseFileSayingWhy(why) + '\n', 1));
    return;
  }
  struct stat st {};
  file_.pipe = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
  if (!file_.pipe) {
    // Anything else (a terminal, another device, a regular file) takes each
    // line whole with blocking writes; non-blocking, a terminal could take a
    // line in part and drop its rest.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  file_.fd = fd;
}

FileTraceSink::~FileTraceSink() {
  // Lines dropped since the last one that got through are said now or never,
  // and the note too goes out only if there is room for it at once.
  std::lock_guard<std::mutex> lock(mutex_);
  SigpipeBlocked guard;
  if (file_.fd >= 0) {
    guard.Failed(file_.Send("", 0));
    ::close(file_.fd);
  }
  if (standardError_.fd >= 0) {
    guard.Failed(standardError_.Send("", 0));
    if (standardError_.fd != STDERR_FILENO) ::close(standardError_.fd);
  }
}

bool FileTraceSink::WritesToFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_.fd >= 0;
}

std::string FileTraceSink::CloseFileSayingWhy(const std::string& why) {
  if (file_.fd >= 0) ::close(file_.fd);
  file_.fd = -1;
  file_.dropped = 0;
  return file_.name + ": " + why + "; the trace goes to standard error";
}

std::string FileTraceSink::Outlet::DroppedNote() const {
  return name + ": " + std::to_string(dropped) +
         (dropped == 1 ? " trace line dropped: it could not take it at once"
                       : " trace lines dropped: it could not take them at once");
}

int FileTraceSink::Outlet::Send(const std::string& text, uint64_t lines) {
  if (text.empty() && dropped == 0) return 0;
  // The note of what was dropped goes out in the same write as the text.
  std::string bytes = torn ? "\n" : "";
  if (dropped > 0) bytes += DroppedNote() + '\n';
  bytes += text;
  bool tore = false;
  const Sent sent = pipe ? SendToPipe(fd, blocking, bytes, tore) : WriteAll(fd, bytes) ? Sent::Whole : Sent::Failed;
  if (sent == Sent::Failed) return errno;
  if (sent == Sent::Whole) {
    dropped = 0;
    torn = false;
  } else {
    dropped += lines;
    torn = torn || tore;
  }
  return 0;
}

FileTraceSink::Outlet& FileTraceSink::StandardError() {
  Outlet& out = standardError_;
  if (out.fd >= 0) return out;
  out.fd = STDERR_FILENO;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return out;
  out.pipe = true;
  // Standard error's own file description is shared with the terminal and
  // the parent, so it stays blocking. A second open of the same pipe is one
  // of the trace's own, which may be non-blocking; where there is none (no
  // /proc, a pipe of another user), the room is asked for before each write.
  int fd;
  do fd = ::open("/proc/self/fd/2", O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  struct stat again {};
  if (fd >= 0 && ::fstat(fd, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino) {
    out.fd = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
  out.blocking = out.fd == STDERR_FILENO;
  return out;
}

int FileTraceSink::SendToStandardError(const std::string& text, uint64_t lines) {
  Outlet& out = StandardError();
  const int error = out.Send(text, lines);
  // Standard error is the last place a line can go: what it does not take
  // is dropped and counted, whatever the cause.
  if (error != 0) out.dropped += lines;
  return error;
}

void FileTraceSink::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  SigpipeBlocked guard;
  std::string text;
  uint64_t lines = 1;
  if (file_.fd >= 0) {
    const int error = file_.Send(line + '\n', 1);
    if (error == 0) return;
    guard.Failed(error);
    // What the file dropped and why the trace leaves it go to standard error
    // in one write with the line.
    if (file_.dropped > 0) {
      text = file_.DroppedNote() + '\n';
      ++lines;
    }
    text += CloseFileSayingWhy(error == EPIPE ? "the FIFO's reader has gone" : "write failed: " + ErrnoText(error)) + '\n';
    ++lines;
  }
  text += line;
  text += '\n';
  guard.Failed(SendToStandardError(text, lines));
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
