#include "board/TRACE.h"

#include <cstdio>

#include "platform/Trace.h"

void Trace(const std::string& Text) { platform::WriteTraceLine(Text); }

std::string Hex8(uint32_t Value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(Value));
  return text;
}
