// Any bytes as a kernel file, read by both download protocols against a port
// that takes everything: every input must end in a result, inside its
// buffers, without hanging.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bringup/KernelFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    TKernelFileText file(bytes);
    size_t blocks = 0;
    const auto read = ReadKernelBlocks(file, [&](const TKernelBlock& block) {
      // Every block a sender sees is within the word list's bound.
      if (block.WordList.size() > static_cast<size_t>(kMaxBlockWords)) __builtin_trap();
      if (block.Complete && block.WordList.size() != static_cast<size_t>(block.Count) + 3) __builtin_trap();
      return (++blocks % 7) != 0;
    });
    (void)read;
  }
  {
    TKernelFileText file(bytes);
    TLegacyPort port;
    port.SendCount = [](int32_t count) { return count != 0x1234; };
    port.ReadBack = [] { return 0x55000000; };
    port.WriteWord = [](int32_t) {};
    port.WriteBlock = [](const int32_t* words, int32_t count) {
      if (count < 0 || count > kLegacyBufferWords) __builtin_trap();
      int32_t sum = 0;
      for (int32_t i = 0; i < count; ++i) sum ^= words[i];
      return sum != 0x0BAD;
    };
    const auto read = ReadKernelWords(file, port);
    (void)read;
  }
  return 0;
}
