#pragma once
// The kernel files shipped for the simulated boards: images that the
// simulated bootstrap takes, not DSP code. A real DSP would run whatever
// their words happen to mean, so they never go to a board on the real bus.
#include <cstdint>
#include <string_view>

// The size of the largest image; a larger file is none of them.
extern const uint64_t kLargestSimulationImageBytes;
// Bytes is, byte for byte, one of the shipped images.
bool IsSimulationImage(std::string_view Bytes);
