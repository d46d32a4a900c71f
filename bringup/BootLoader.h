#pragma once
// The built-in bootstrap program of the DSP56301. After a DSP reset the chip's
// boot ROM takes, through the host port, a word count, a load address and that
// many program words, stores them in program memory and starts them. Our
// program answers the flash read (vector 68) and takes the kernel file's blocks
// (vector 87) until the kernel's start block leaves it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Words of the image: count, load address, 262 program words.
inline constexpr size_t BootLoaderImageSize = 264;
// Word 0: the number of program words that follow the two header words.
inline constexpr int32_t BootLoaderProgramWords = 262;
// Word 1: where the program is stored in program memory and started.
inline constexpr int32_t BootLoaderLoadAddress = 0x000100;

// Each entry is a 24-bit DSP word in a 32-bit integer, written to the host
// port unchanged.
extern const std::array<int32_t, BootLoaderImageSize> BootLoaderImage;

// Hands out the image that the selectors choose:
//   only SelectSecond: copies BootLoaderImage into Buffer[0..263], gives 264;
//   only SelectFirst: the empty image, gives 0;
//   both or neither: gives -1.
// Buffer is touched only in the first case. A buffer shorter than the image
// gives -1 and is left alone as well, so a short caller buffer is never
// overrun.
int32_t BuildBootLoader(bool SelectFirst, bool SelectSecond, std::span<int32_t> Buffer);
