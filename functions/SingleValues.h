#pragma once
// Direct one-command operations of the function library: one A/D value read
// now (outside any block acquisition), one D/A value written, volts and
// converter codes, words of the DSP kernel's register block, and the input
// mode and converter resolutions selected through bits of kernel register 2.
#include <cstdint>

#include "board/DSPCommands.h"

// Converter codes per volt, both directions: +-10 V span +-2^19 codes.
inline constexpr double ADCodesPerVolt = 52428.8;
// A D/A code is limited above to this; there is no lower limit.
inline constexpr int32_t kDACodeMax = 0x7FFFF;

// The A/D value of Channel now: the DSP word as read, sign-extended; 0 when
// the board is not open or the exchange failed (indistinguishable from an
// A/D value of 0). A Gain outside 0..3 is sent as 0; bit 0 of Bipolar clear
// selects the unipolar range.
int32_t AD_ReadSingle(int32_t Board, int32_t Channel, int32_t Oversampling, int32_t Gain, int32_t Bipolar);
// The same read with its failure told: -1 board not open; -2 Gain or Bipolar
// (taken unsigned) above 3, nothing sent; else the exchange's result code,
// and Value (written only on 0) the A/D value.
int32_t AD_ReadSingleEx(int32_t Board, int32_t Channel, int32_t Oversampling, int32_t Gain, int32_t Bipolar,
                        int32_t& Value);
// True when the DSP acknowledged the output with 0.
bool DA_SetValue(int32_t Board, int32_t Channel, int32_t Code);

// Volts x 52428.8, rounded to nearest (halves to even), limited above to
// 0x7FFFF. No lower limit, except that the result stays an Int32: values
// below its range give its lowest value, and NaN gives 0.
int32_t DA_VoltsToCode(float Volts);
// Code / 52428.8 as a 32-bit float.
float AD_CodeToVolts(int32_t Code);

// The kernel registers that the window reads and writes by number, under the
// names the board layer gives them.
inline constexpr int32_t kModuleControlRegister = dsp::kRegModuleControl;        // four-module boards
inline constexpr int32_t kAnalogExtensionRegister = dsp::kRegAnalogExtensionId;
inline constexpr int32_t kDigitalExtensionRegister = dsp::kRegDigitalExtensionId;
inline constexpr int32_t kFirmwareVersionRegister = dsp::kRegFirmwareVersion;    // see FirmwareVersionOfWord
inline constexpr int32_t kTrimPotControlRegister = dsp::kRegTrimPotControl;
inline constexpr int32_t kTrimPotWordRegister = dsp::kRegTrimPotWord;
inline constexpr int32_t kDARangeRegister = dsp::kRegDARange;

// The word of kernel register N; 0 when the board is not open or the read
// failed.
int32_t ReadDSPRegister(int32_t Board, int32_t N);
// 1 written; 0x55000000 when the board is not open or the write failed.
int32_t WriteDSPRegister(int32_t Board, int32_t N, int32_t Value);

// Bit 0 of Mode: 1 differential, 0 single-ended. True when the register bit
// ended as wanted.
bool AD_SetInputMode(int32_t Board, int32_t Mode);
// Select not 0 sets the resolution select bit, 0 clears it. 0 once the board
// is open (a failed read or write of register 2 is not reported);
// 0x55000000 when it is not.
int32_t AD_SetResolution(int32_t Board, int32_t Select);
int32_t DA_SetResolution(int32_t Board, int32_t Select);
