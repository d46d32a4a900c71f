#pragma once
// How the simulated boot ROM knows the built-in bootstrap program: by its
// length and a hash of its words. An image that matches starts the bootstrap
// model; any other image is loaded as a program that answers nothing.
#include <cstddef>
#include <cstdint>

namespace sim {

// Words of the built-in image (count, load address and 262 program words).
inline constexpr size_t kBootstrapImageWords = 264;

// FNV-1a, 64 bits, of the built-in image.
inline constexpr uint64_t kBootstrapImageHash = 0x34CA392D77E1AC49ull;

// FNV-1a (64 bits) over the low 24 bits of each word, three bytes per word,
// least significant first. Only the 24 bits of a DSP word count; the upper
// byte of the 32-bit integer is not hashed.
uint64_t HashBootImage(const int32_t* words, size_t n);

// True when the n words are the built-in bootstrap image.
bool IsBootstrapImage(const int32_t* words, size_t n);

}  // namespace sim
