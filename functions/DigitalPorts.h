#pragma once
// The digital (TTL) lines: the direction of one line and the port words that
// carry the lines' levels, one DSP command each. Which bit of which port word
// is which line is the kernel's; the host keeps no state of its own here and
// range-checks nothing: the DSP's answer decides.
#include <cstdint>

// Direction 1 = output, 0 = input, sent unchanged. True when the DSP
// answered 0.
bool TTL_SetDirection(int32_t Board, int32_t Line, int32_t Direction);
// The port word's 24 lines (0 .. 0xFFFFFF, never negative), or -1 when the
// board is not open or the exchange failed.
int32_t TTL_ReadPort(int32_t Board, int32_t PortWord);
// Value is sent unchanged. True when the DSP answered 0.
bool TTL_WritePort(int32_t Board, int32_t PortWord, int32_t Value);
