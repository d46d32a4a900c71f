// Any bytes as the head of a logo file: the header check must answer
// without reading outside the bytes it was given, whatever size the file
// claims.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bringup/Splash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  // The first eight bytes say how large the whole file is.
  uint64_t fileSize = 0;
  std::memcpy(&fileSize, data, sizeof fileSize);
  const auto result = ParseBitmapHeader(data + 8, size - 8, fileSize);
  if (result && (result->Width <= 0 || result->Height <= 0)) __builtin_trap();
  return 0;
}
