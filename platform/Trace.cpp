#include "Trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

class DefaultTraceSink : public TraceSink {
 public:
  DefaultTraceSink() {
    if (const char* path = std::getenv("KX4_TRACE"); path != nullptr && *path != '\0') {
      file_ = std::fopen(path, "a");
    }
  }
  ~DefaultTraceSink() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Write(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    FILE* out = file_ != nullptr ? file_ : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
};

std::atomic<TraceSink*> installed{nullptr};

TraceSink& DefaultSink() {
  static DefaultTraceSink sink;
  return sink;
}

}  // namespace

void WriteTraceLine(const std::string& line) {
  TraceSink* sink = installed.load();
  (sink != nullptr ? *sink : DefaultSink()).Write(line);
}

TraceSink* SetTraceSink(TraceSink* sink) { return installed.exchange(sink); }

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
