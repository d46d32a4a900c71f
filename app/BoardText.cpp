#include "app/BoardText.h"

namespace {

// Windows-1252 0x80..0x9F; 0x81, 0x8D, 0x8F, 0x90 and 0x9D are unassigned
// there and keep their own values, as Windows converts them.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

}  // namespace

QString FromBoardText(const std::string& Bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(Bytes.size()));
  for (const char c : Bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte >= 0x80 && byte <= 0x9F ? QChar(kHighControls[byte - 0x80]) : QChar(byte);
  }
  return text;
}
