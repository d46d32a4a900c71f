#pragma once
// What several fuzz targets need around the code they drive.
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "platform/Trace.h"

// Trace lines of the code under test go nowhere: a fuzzer runs it millions
// of times.
inline void SilenceTrace() {
  class NoTrace : public platform::TraceSink {
   public:
    void Write(const std::string&) override {}
  };
  static NoTrace quiet;
  platform::SetTraceSink(&quiet);
}

// A fresh directory under /tmp for this fuzzer process, made on the first
// call; name tells the targets' directories apart.
inline const std::string& FuzzDirectory(const char* name) {
  static const std::string dir = [name] {
    std::string pattern = std::string("/tmp/kx4-fuzz-") + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}
