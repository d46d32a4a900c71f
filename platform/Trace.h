#pragma once
// Stand-in for the debugger output: every call writes one whole line.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Write(const std::string& line) = 0;
};

// Writes one line to the installed sink; without one, to standard error or to
// the file named by KX4_TRACE.
void WriteTraceLine(const std::string& line);

// Installs a sink (nullptr restores the default) and returns the previous one.
TraceSink* SetTraceSink(TraceSink* sink);

// A text from outside the program (an environment value, a file or profile
// name, a settings value, a path) as a trace line may quote it: control
// characters become visible escapes, so that no such text can end the line,
// forge the next one or drive the terminal. Line feed, carriage return and
// tab become \n, \r and \t; every other byte below 0x20 and 0x7F becomes \xHH
// (escape is \x1b). The C1 controls 0x80..0x9F become \xHH as well, as a
// lone byte and in their two-byte UTF-8 form (U+009B is "\xc2\x9b"); every
// other UTF-8 character and every other byte stays as it is. A backslash
// stays too, so device paths like "\\?\pci#..." read as before.
std::string EscapeForTrace(std::string_view text);

// The default sink: appends each line to the file at Path, or writes it to
// standard error when Path is empty. The trace never holds the program:
// opening never waits, as a FIFO without a reader (or anything else that
// cannot be opened for writing at once) sends the trace to standard error
// with one line saying why; a line that a FIFO or pipe cannot take at once
// (its reader keeps it open but does not read) is dropped and counted, and
// the next line that gets through comes after one saying how many were
// dropped. Standard error that is a pipe or FIFO is treated so as well,
// while its own file description (shared with the terminal and the parent)
// stays blocking; on a terminal, a regular file or another device, standard
// error and the file take each line with plain blocking writes. Lines
// dropped and not yet said are said when the sink closes, if the note can go
// out at once. A write to the file that fails (a full disk, a FIFO whose
// reader went away) sends the trace to standard error, saying why. Each line
// goes out whole in one write, so lines of several processes appending to
// one file never mix. No write of the trace raises SIGPIPE.
class FileTraceSink : public TraceSink {
 public:
  explicit FileTraceSink(const std::string& path);
  ~FileTraceSink() override;
  FileTraceSink(const FileTraceSink&) = delete;
  FileTraceSink& operator=(const FileTraceSink&) = delete;
  void Write(const std::string& line) override;
  // True while the lines go to the file.
  bool WritesToFile() const;

 private:
  // The file or standard error: each drops the lines it cannot take at once
  // and keeps its own count of them.
  struct Outlet {
    std::string name;       // what the note of dropped lines starts with
    int fd = -1;
    bool pipe = false;      // a pipe or FIFO, which may refuse a line
    bool blocking = false;  // fd is standard error's own, which stays blocking
                            // (room is asked for before each write)
    uint64_t dropped = 0;   // lines dropped since the last one that got through
    bool torn = false;      // a line went out only in part and needs its end
    // Sends text, that many whole lines each ending in '\n', in one write
    // after the note of what was dropped. Returns 0 when the text went out
    // or was dropped and counted, else the errno of a failed write, the text
    // then neither sent nor counted.
    int Send(const std::string& text, uint64_t lines);
    std::string DroppedNote() const;
  };
  // Standard error, looked at when the trace first needs it (its fd is -1
  // until then).
  Outlet& StandardError();
  // Sends text to standard error, where a failed write drops and counts it
  // too; returns the errno of that failure (0 for none).
  int SendToStandardError(const std::string& text, uint64_t lines);
  // Closes the file; the line that says why the trace leaves it.
  std::string CloseFileSayingWhy(const std::string& why);
  mutable std::mutex mutex_;
  Outlet file_;
  Outlet standardError_;
};

// Keeps every line; tests install it to look at what was traced.
class CapturingTraceSink : public TraceSink {
 public:
  void Write(const std::string& line) override;
  std::vector<std::string> Lines() const;
  void Clear();
  bool Contains(const std::string& fragment) const;
  size_t Count(const std::string& fragment) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Installs a capturing sink for the life of the object.
class ScopedTraceCapture : public CapturingTraceSink {
 public:
  ScopedTraceCapture() : previous_(SetTraceSink(this)) {}
  ~ScopedTraceCapture() override { SetTraceSink(previous_); }
  ScopedTraceCapture(const ScopedTraceCapture&) = delete;
  ScopedTraceCapture& operator=(const ScopedTraceCapture&) = delete;

 private:
  TraceSink* previous_;
};

}  // namespace platform
