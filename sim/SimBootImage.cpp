/*
 * Recognises one program image by its word count and hash. The count is compared first, so an
 * image of another length is turned down without hashing; a null pointer hashes like an empty
 * image.
 */
#include "sim/SimBootImage.h"

namespace sim {

uint64_t HashBootImage(const int32_t* words, size_t n) {
  constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
  constexpr uint64_t kPrime = 0x100000001B3ull;
  uint64_t hash = kOffsetBasis;
  if (words == nullptr) return hash;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t word = static_cast<uint32_t>(words[i]) & 0xFFFFFFu;
    for (int shift = 0; shift < 24; shift += 8) {
      hash ^= (word >> shift) & 0xFFu;
      hash *= kPrime;
    }
  }
  return hash;
}

bool IsBootstrapImage(const int32_t* words, size_t n) {
  return n == kBootstrapImageWords && HashBootImage(words, n) == kBootstrapImageHash;
}

}  // namespace sim
