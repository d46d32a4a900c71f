#pragma once
// Files that come from outside the program (settings, kernel files, sysfs
// attributes) are opened here, so that a FIFO, a device or a socket put in
// their place can never hold the program: the open itself never waits, and
// only a regular file is kept (the kernel's sysfs attribute files are regular
// files too).
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {

class RegularFile {
 public:
  explicit RegularFile(const std::string& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The file or a directory on its way does not exist.
  bool Missing() const;
  // The path names something that is not a regular file (a FIFO, a device,
  // a directory).
  bool NotRegular() const;
  // Why the open or the last read failed, for a trace line.
  std::string ErrorText() const;
  // The size the file system reports at the open.
  uint64_t Size() const { return size_; }
  // Up to count bytes into buffer: how many, 0 at the end of the file, -1
  // when the read failed (ErrorText says why).
  ssize_t Read(char* buffer, size_t count);

 private:
  int fd_ = -1;
  int error_ = 0;  // errno of the failure, or kNotRegular
  uint64_t size_ = 0;
};

enum class WholeFileResult { Read, Missing, Failed };
// The whole of a regular file of at most maxBytes into bytes. Failed (with
// the reason) for anything else: not a regular file, not readable, larger,
// or a read error on the way.
WholeFileResult ReadWholeRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes,
                                     std::string& reason);

}  // namespace platform
