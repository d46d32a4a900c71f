#pragma once
// Stand-in for the debugger output: every call writes one whole line.
#include <mutex>
#include <string>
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
