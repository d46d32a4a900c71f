#pragma once
// Texts from a board (its information block, its kernel and driver answers)
// are 8-bit bytes without a code page of their own. The boards were written
// on German Windows installations, so they are shown as Windows-1252 text.
// Only the display converts: comparisons stay on the bytes.
#include <QString>
#include <string>

// Bytes 0x00..0x7F as ASCII, 0x80..0x9F by the Windows-1252 table (the five
// positions it leaves free as the like-numbered control characters), 0xA0..
// 0xFF as Latin-1.
QString FromBoardText(const std::string& Bytes);
