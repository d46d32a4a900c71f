#pragma once
// The scan rate and the board's conversion timing: the sample clock's divider
// and prescaler (116/24), the rate kept in the settings record, kernel
// register 242 (the end-of-conversion delay on converters that take one, a
// rate flag in bit 0 on the others) and the trigger/clock mode (115/5).
// The scan list must be complete before these run: they read its counts.
#include <array>
#include <cstddef>
#include <cstdint>

// The delays in ns that the older register-242 format can express, ascending:
// c20 x 20000 + c1000 x 1000 + c100 x 100 for c20 0..2, c1000 and c100
// 0..7, without 0.
inline constexpr std::array<int32_t, 191> ADEOCDelayTable = [] {
  std::array<int32_t, 191> table{};
  std::size_t i = 0;
  for (int32_t c20 = 0; c20 <= 2; ++c20) {
    for (int32_t c1000 = 0; c1000 <= 7; ++c1000) {
      for (int32_t c100 = 0; c100 <= 7; ++c100) {
        const int32_t v = c20 * 20000 + c1000 * 1000 + c100 * 100;
        if (v != 0) table[i++] = v;
      }
    }
  }
  return table;
}();

// Firmware versions above this take the newer register-242 format.
inline constexpr uint32_t kEOCDelayNewFormatFirmware = 0x140101;

// False only when the board is not open (Flag is not used).
bool AD_SetSampleRate(int32_t Board, double Rate, uint8_t Flag);
// The divider word sent; 0 when the exchange failed or no clock setting
// gives the rate (a rate that is not a finite number above 0, or one so
// low that the prescaler code would not fit a DSP word); 0x55000000 when the
// board is not open. Flag is not used.
int32_t AD_ProgramSampleClock(int32_t Board, double Rate, uint8_t Flag);
// -1 board not open; -2 negative delay; 0 for a delay of 0 (nothing
// written); otherwise the register write's result code (0 success).
int32_t AD_SetEOCDelay(int32_t Board, int32_t DelayNs);
// Sends the mode word (bit 23 ModeBit23, bit 22 ModeBit23 and ModeBit22,
// bit 0 ExternalClock, bits 1 and 2) and then recomputes the EOC delay on
// boards that take one. True when the DSP accepted the mode word.
bool AD_SetTriggerMode(int32_t Board, bool ModeBit23, bool ModeBit22, bool ExternalClock,
                       bool ModeBit1, bool ModeBit2);
