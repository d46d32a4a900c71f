#pragma once
// Ways a kernel file can be damaged on a user's disk, each written in place
// of the file: one table for the start test over damaged kernel files and
// the start benchmark. It lives apart from both, where the tests and the
// benchmarks may include it alike.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kernel_damage {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// The file with its tenth line (a data line of its first block) made one
// that is no number.
inline std::string WithNonNumberLine(const std::string& intact) {
  std::istringstream in(intact);
  std::string line, out;
  for (int n = 1; std::getline(in, line); ++n) out += (n == 10 ? std::string("12G4C8") : line) + "\n";
  return out;
}

// The second name of a link that loops.
inline std::string LoopPartner(const std::string& path) { return path + ".b"; }

// Whatever a damage left at the path goes, a directory, a locked file or a
// link that loops (with its second name) too.
inline void Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path, ec);
  std::filesystem::remove(LoopPartner(path), ec);
}

struct Damage {
  const char* Name;
  // Makes Path the damaged file from the intact bytes; false when it cannot
  // be made here.
  std::function<bool(const std::string& Path, const std::string& Intact)> Make;
};

// Every damage, "intact" first; ZerosBytes is the size of the file of zero
// bytes, KernelAndZerosBytes that of the kernel followed by zero bytes.
inline std::vector<Damage> Damages(uint64_t ZerosBytes, uint64_t KernelAndZerosBytes) {
  const auto sized = [](const std::string& p, const std::string& bytes, uint64_t size) {
    return WriteAll(p, bytes) && ::truncate(p.c_str(), static_cast<off_t>(size)) == 0;
  };
  return {
      {"intact", [](const std::string& p, const std::string& k) { return WriteAll(p, k); }},
      {"cut to 900 bytes", [](const std::string& p, const std::string& k) { return WriteAll(p, k.substr(0, 900)); }},
      {"non-number line", [](const std::string& p, const std::string& k) { return WriteAll(p, WithNonNumberLine(k)); }},
      {"FIFO", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0644) == 0; }},
      {"directory", [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0755) == 0; }},
      {"link to /dev/zero",
       [](const std::string& p, const std::string&) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
      {"link that loops",
       [](const std::string& p, const std::string&) {
         // The file a link to its own link, as a copy between two names that
         // went wrong leaves them.
         const std::string other = LoopPartner(p);
         return ::symlink(other.c_str(), p.c_str()) == 0 && ::symlink(p.c_str(), other.c_str()) == 0;
       }},
      {"no read permission",
       [](const std::string& p, const std::string& k) {
         // Root reads it all the same: then there is no such damage here,
         // unless it works with an ordinary user's file rights.
         return WriteAll(p, k) && ::chmod(p.c_str(), 0) == 0 && ::faccessat(AT_FDCWD, p.c_str(), R_OK, AT_EACCESS) != 0;
       }},
      {"zeros (sparse)", [=](const std::string& p, const std::string&) { return sized(p, "", ZerosBytes); }},
      {"kernel + zeros", [=](const std::string& p, const std::string& k) { return sized(p, k, KernelAndZerosBytes); }},
  };
}

}  // namespace kernel_damage
