/*
 * Forwards trace lines to the platform layer and builds their text pieces.
 */
#include "board/TRACE.h"

#include <cstdio>

#include "platform/Trace.h"

void Trace(const std::string& Text) { platform::WriteTraceLine(Text); }

std::string BoardPrefix(int32_t Board) { return "[ADAPTER" + std::to_string(Board) + "]"; }

std::string Hex8(uint32_t Value) {
  // Eight digits plus the terminating null.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(Value));
  return text;
}
