#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {
namespace {

// Not an errno value: the path names something other than a regular file.
constexpr int kNotRegular = -1;

}  // namespace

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
  return std::error_code(error_, std::generic_category()).message();
}

ssize_t RegularFile::Read(char* buffer, size_t count) {
  if (fd_ < 0) return -1;
  ssize_t n;
  do n = ::read(fd_, buffer, count);
  while (n < 0 && errno == EINTR);
  if (n < 0) error_ = errno;
  return n;
}

WholeFileResult ReadWholeRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes,
                                     std::string& reason) {
  bytes.clear();
  RegularFile file(path);
  if (!file.IsOpen()) {
    if (file.Missing()) return WholeFileResult::Missing;
    reason = file.ErrorText();
    return WholeFileResult::Failed;
  }
  const auto tooLarge = [&] {
    bytes.clear();
    reason = "larger than " + std::to_string(maxBytes) + " bytes";
    return WholeFileResult::Failed;
  };
  if (file.Size() > maxBytes) return tooLarge();
  bytes.reserve(static_cast<size_t>(file.Size()));
  char buffer[65536];
  for (;;) {
    const ssize_t n = file.Read(buffer, sizeof buffer);
    if (n < 0) {
      bytes.clear();
      reason = "read error: " + file.ErrorText();
      return WholeFileResult::Failed;
    }
    if (n == 0) return WholeFileResult::Read;
    // The size at the open is only a hint: the file may grow meanwhile.
    if (bytes.size() + static_cast<size_t>(n) > maxBytes) return tooLarge();
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace platform
