#pragma once
// A fresh directory of its own under the system's temporary directory, for a
// test's files; it is removed with everything in it when the object goes.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class TempDir {
 public:
  // Name goes into the directory's name ("kx4-<Name>-XXXXXX"), to tell whose
  // it is when one is left behind. A test cannot go on without it.
  explicit TempDir(const char* Name) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("kx4-" + std::string(Name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};
