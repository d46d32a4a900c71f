#pragma once
// Board-level diagnostics: every call is one whole line on the debugger
// output, always written, with no switch and no level.
#include <cstdint>
#include <string>

void Trace(const std::string& Text);

// The head of a board's trace lines: "[ADAPTER" + board index + "]".
std::string BoardPrefix(int32_t Board);

// The number form of trace lines: 8 upper-case hexadecimal digits with
// leading zeros (5 gives "00000005", -1 gives "FFFFFFFF").
std::string Hex8(uint32_t Value);
