#pragma once
// The program's files, read, written and locked in one way each.
//
// Files that come from outside the program (settings, kernel files, sysfs
// attributes, the simulated boards' state) are opened here, so that a FIFO, a
// device or a socket put in their place can never hold the program: the open
// itself never waits, and only a regular file is kept (the kernel's sysfs
// attribute files are regular files too). A file the program keeps is
// written durably, and a file shared with other processes is held under one
// kind of lock.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What an errno value means, in words for a trace line.
std::string ErrnoText(int error);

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
  // The errno of that failure; 0 for none and for a file that is not regular.
  int ErrorNumber() const { return error_ > 0 ? error_ : 0; }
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
// Why a whole file was not read, for the caller's own words.
enum class WholeFileFault {
  None,
  CannotOpen,  // Error says why
  NotRegular,  // a FIFO, a device, a directory
  TooLarge,    // Size says how large it was found
  CannotRead,  // Error says why
};
struct WholeFile {
  WholeFileResult Result = WholeFileResult::Missing;
  WholeFileFault Fault = WholeFileFault::None;
  int Error = 0;
  // The size the file system reported at the open; for TooLarge the size
  // that passed the limit (a file may grow while it is read).
  uint64_t Size = 0;
  std::string Bytes;  // the file when Read, else empty
};
// The whole of a regular file of at most maxBytes. Failed for anything else:
// not a regular file, not readable, larger, or a read error on the way.
WholeFile ReadWholeRegularFile(const std::string& path, uint64_t maxBytes);
// The same into bytes, with the reason of a failure in words.
WholeFileResult ReadWholeRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes,
                                     std::string& reason);

// ---- Durable writes ---------------------------------------------------------

// How a file is written durably.
struct DurableWrite {
  // The file's directory, whose entry is forced to the disk after the rename.
  std::string Directory;
  // The name beside the file that is written first and renamed into place.
  std::string Temporary;
  // The mode of a new temporary file.
  mode_t Mode = 0600;
  // The temporary takes the mode of the file it replaces, when there is one.
  bool KeepMode = false;
  // Whatever stands at the temporary name (what a killed writer left) is
  // removed and the temporary made anew, never through a symbolic link;
  // otherwise an existing temporary is truncated and written over.
  bool FreshTemporary = false;
};

// The steps of a durable write, in their order.
enum class WriteStep {
  Create,          // the temporary
  Write,           // the data into it
  KeepMode,        // the replaced file's mode onto it
  Flush,           // the temporary to the disk
  Close,           // the temporary
  Rename,          // the temporary to the file's name
  OpenDirectory,   // the file's directory
  FlushDirectory,  // the directory entry to the disk
  CloseDirectory,
};

struct WriteFailure {
  WriteStep Step = WriteStep::Create;
  int Error = 0;  // errno
  // The file already holds the new data under its name; only its directory
  // entry may not have reached the disk.
  bool InPlace() const { return Step >= WriteStep::OpenDirectory; }
};

// Writes the whole file to the temporary, forces it to the disk, renames it
// into place and forces the directory entry too, so that neither a crash nor
// a power loss leaves a torn file or loses a write that was reported done.
// Every step's result is looked at: nothing when all worked, else the first
// step that failed. A failure before the file is in place removes the
// temporary. The caller says in its own words what failed.
std::optional<WriteFailure> WriteFileDurably(const std::string& path, std::string_view data, const DurableWrite& how);

// ---- Locks --------------------------------------------------------------------

// An exclusive flock on a file: while it is held, no other open of the file,
// in another process or in this one, can take it. The lock belongs to the
// open file: it goes when the object ends or Release closes the file. The
// file may serve for more than the lock (Descriptor).
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens Path with the open(2) flags (close-on-exec is added) and mode,
  // retried when a signal interrupts it: 0, or the errno of the failure.
  int Open(const std::string& path, int flags, mode_t mode = 0);
  // Takes the exclusive lock on the open file: 0, or the errno of the
  // failure, EWOULDBLOCK when another holder keeps it. Without a wait it is
  // tried once; with one, the lock is taken the moment its holder lets go
  // within that time, which runs in real time (the holder is another
  // process, whatever clock the program's limits run on).
  int Take(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  bool Held() const { return held_; }
  // The open file, -1 while none is open.
  int Descriptor() const { return fd_; }
  // Closes the file, which lets the lock go.
  void Release();

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace platform
