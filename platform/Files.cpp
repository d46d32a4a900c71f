#include "platform/Files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace platform {
namespace {

// Not an errno value: the path names something other than a regular file.
constexpr int kNotRegular = -1;

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

RegularFile::RegularFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer, or a device, returns at once.
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error_ = errno;
    ::close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = kNotRegular;
    ::close(fd);
    return;
  }
  // Reads of a regular file never wait for a writer; clearing the flag keeps
  // them plain blocking reads on every file system.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RegularFile::Missing() const { return fd_ < 0 && (error_ == ENOENT || error_ == ENOTDIR); }

bool RegularFile::NotRegular() const { return fd_ < 0 && error_ == kNotRegular; }

std::string RegularFile::ErrorText() const {
  if (error_ == kNotRegular) return "not a regular file";
  return ErrnoText(error_);
}

ssize_t RegularFile::Read(char* buffer, size_t count) {
  if (fd_ < 0) return -1;
  ssize_t n;
  do n = ::read(fd_, buffer, count);
  while (n < 0 && errno == EINTR);
  if (n < 0) error_ = errno;
  return n;
}

WholeFile ReadWholeRegularFile(const std::string& path, uint64_t maxBytes) {
  WholeFile whole;
  RegularFile file(path);
  if (!file.IsOpen()) {
    if (file.Missing()) return whole;
    whole.Result = WholeFileResult::Failed;
    whole.Fault = file.NotRegular() ? WholeFileFault::NotRegular : WholeFileFault::CannotOpen;
    whole.Error = file.ErrorNumber();
    return whole;
  }
  whole.Size = file.Size();
  const auto fail = [&](WholeFileFault fault) {
    whole.Bytes.clear();
    whole.Result = WholeFileResult::Failed;
    whole.Fault = fault;
    return whole;
  };
  if (whole.Size > maxBytes) return fail(WholeFileFault::TooLarge);
  whole.Bytes.reserve(static_cast<size_t>(whole.Size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = file.Read(buffer, sizeof buffer);
    if (n < 0) {
      whole.Error = file.ErrorNumber();
      return fail(WholeFileFault::CannotRead);
    }
    if (n == 0) {
      whole.Result = WholeFileResult::Read;
      return whole;
    }
    // The size at the open is only a hint: the file may grow meanwhile.
    if (whole.Bytes.size() + static_cast<size_t>(n) > maxBytes) {
      whole.Size = whole.Bytes.size() + static_cast<size_t>(n);
      return fail(WholeFileFault::TooLarge);
    }
    whole.Bytes.append(buffer, static_cast<size_t>(n));
  }
}

WholeFileResult ReadWholeRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes,
                                     std::string& reason) {
  WholeFile whole = ReadWholeRegularFile(path, maxBytes);
  bytes = std::move(whole.Bytes);
  switch (whole.Fault) {
    case WholeFileFault::None:
      break;
    case WholeFileFault::CannotOpen:
      reason = ErrnoText(whole.Error);
      break;
    case WholeFileFault::NotRegular:
      reason = "not a regular file";
      break;
    case WholeFileFault::TooLarge:
      reason = "larger than " + std::to_string(maxBytes) + " bytes";
      break;
    case WholeFileFault::CannotRead:
      reason = "read error: " + ErrnoText(whole.Error);
      break;
  }
  return whole.Result;
}

// ---- Durable writes ---------------------------------------------------------

std::optional<WriteFailure> WriteFileDurably(const std::string& path, std::string_view data, const DurableWrite& how) {
  const char* temp = how.Temporary.c_str();
  std::optional<WriteFailure> failure;
  const auto failed = [&](WriteStep step, int error) {
    if (!failure) failure = WriteFailure{step, error};
  };
  if (how.FreshTemporary) ::unlink(temp);
  const int create = how.FreshTemporary ? O_CREAT | O_EXCL | O_NOFOLLOW : O_CREAT | O_TRUNC;
  const int fd = OpenRetrying(temp, O_WRONLY | create, how.Mode);
  if (fd < 0) return WriteFailure{WriteStep::Create, errno};
  size_t done = 0;
  while (!failure && done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed(WriteStep::Write, n < 0 ? errno : EIO);
    } else {
      done += static_cast<size_t>(n);
    }
  }
  struct stat old {};
  if (!failure && how.KeepMode && ::stat(path.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) {
    failed(WriteStep::KeepMode, errno);
  }
  if (!failure && ::fsync(fd) != 0) failed(WriteStep::Flush, errno);
  if (::close(fd) != 0) failed(WriteStep::Close, errno);
  if (!failure && ::rename(temp, path.c_str()) != 0) failed(WriteStep::Rename, errno);
  if (failure) {
    ::unlink(temp);
    return failure;
  }
  const int dirFd = OpenRetrying(how.Directory.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (dirFd < 0) return WriteFailure{WriteStep::OpenDirectory, errno};
  if (::fsync(dirFd) != 0) failed(WriteStep::FlushDirectory, errno);
  if (::close(dirFd) != 0) failed(WriteStep::CloseDirectory, errno);
  return failure;
}

// ---- Locks --------------------------------------------------------------------

namespace {

// How often a bounded wait for a lock looks at the time.
constexpr long kLockSliceNs = 10'000'000;

// The signal that interrupts a wait for a lock: a real-time signal the
// program uses for nothing else.
int WakeSignal() { return SIGRTMAX - 2; }
void IgnoreWake(int) {}

// Takes the exclusive flock within the wait: 0, or the errno of the failure
// (EWOULDBLOCK when the time ran out). The waiting is the kernel's own, so
// the lock is taken the moment its holder lets go, however briefly (a writer
// in a loop would keep it from a poller for ever); a timer sends this thread
// a signal every slice, whose handler does nothing but end the flock with
// EINTR, so that the time is looked at.
int LockWithinWait(int fd, std::chrono::milliseconds wait) {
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
    const auto deadline = std::chrono::steady_clock::now() + wait;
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

}  // namespace

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), held_(other.held_) {
  other.fd_ = -1;
  other.held_ = false;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    held_ = other.held_;
    other.fd_ = -1;
    other.held_ = false;
  }
  return *this;
}

int FileLock::Open(const std::string& path, int flags, mode_t mode) {
  Release();
  fd_ = OpenRetrying(path.c_str(), flags, mode);
  return fd_ < 0 ? errno : 0;
}

int FileLock::Take(std::chrono::milliseconds wait) {
  if (fd_ < 0) return EBADF;
  int rc;
  do rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  int error = rc == 0 ? 0 : errno;
  if (error == EWOULDBLOCK && wait.count() > 0) error = LockWithinWait(fd_, wait);
  held_ = error == 0;
  return error;
}

void FileLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  held_ = false;
}

}  // namespace platform
