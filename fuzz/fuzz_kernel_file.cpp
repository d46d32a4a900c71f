// Any bytes as a kernel file, read by both download protocols against a port
// that takes everything: every input must end in a result, inside its
// buffers, without hanging. Read from disk in small pieces, the file must give
// exactly what it gives when held in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bringup/KernelFile.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Files.h"

namespace {

// What a download did: every word handed to the port, the ends of blocks, the
// result.
struct Record {
  std::vector<int32_t> words;
  TKernelReadResult result = TKernelReadResult::Done;
  int32_t announced = 0;
  bool operator==(const Record&) const = default;
};

Record Blocks(TKernelFileText& file) {
  Record r;
  size_t blocks = 0;
  const auto read = ReadKernelBlocks(file, [&](const TKernelBlock& block) {
    // Every block a sender sees is within the word list's bound.
    if (block.WordList.size() > static_cast<size_t>(kMaxBlockWords)) __builtin_trap();
    if (block.Complete && block.WordList.size() != static_cast<size_t>(block.Count) + 3) __builtin_trap();
    r.words.insert(r.words.end(), block.WordList.begin(), block.WordList.end());
    r.words.push_back(block.Complete ? -1 : -2);
    return (++blocks % 7) != 0;
  });
  r.result = read.Result;
  r.announced = read.Announced;
  return r;
}

Record Words(TKernelFileText& file) {
  Record r;
  TLegacyPort port;
  port.SendCount = [&](int32_t count) {
    r.words.push_back(count);
    return count != 0x1234;
  };
  port.ReadBack = [] { return 0x55000000; };
  port.WriteWord = [&](int32_t word) { r.words.push_back(word); };
  port.WriteBlock = [&](const int32_t* words, int32_t count) {
    if (count < 0 || count > kLegacyBufferWords) __builtin_trap();
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum ^= words[i];
    r.words.push_back(sum);
    return sum != 0x0BAD;
  };
  const auto read = ReadKernelWords(file, port);
  r.result = read.Result;
  r.announced = read.Announced;
  return r;
}

const std::string& DiskFile() {
  static const std::string path = FuzzDirectory("kernel-file") + "/kernel.qpci";
  return path;
}

// The same reading of the file as written to disk, in pieces of chunk bytes.
template <typename Read>
Record FromDisk(size_t chunk, Read read) {
  platform::RegularFile in(DiskFile());
  if (!in.IsOpen()) std::abort();
  TKernelFileText file(in, chunk);
  return read(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(DiskFile(), std::ios::binary | std::ios::trunc) << bytes;
  // The piece size comes from the input, so that line ends fall on every
  // boundary.
  const size_t chunk = 1 + (size == 0 ? 0 : data[0] % 16);

  TKernelFileText blocksInMemory(bytes);
  if (!(FromDisk(chunk, Blocks) == Blocks(blocksInMemory))) __builtin_trap();
  TKernelFileText wordsInMemory(bytes);
  if (!(FromDisk(chunk, Words) == Words(wordsInMemory))) __builtin_trap();
  return 0;
}
