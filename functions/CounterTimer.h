#pragma once
// The counter/timer channels: configure one channel (pulse counting,
// frequency, two further counting variants, incremental encoder), read one
// channel, and reset the counters together with the scan-list bookkeeping.
// The DSP kernel runs the counters; the host writes kernel registers whose
// layout depends on the board family (model code, hardware id, firmware) and
// reads a value with one command. A small per-channel record tells the block
// data fetch which counter entries deliver wide (two-word) values.
#include <cstdint>

#include "board/SETTINGS.h"
#include "bringup/DSPFunctions_Level1.h"  // kNotPossible, the failure value of the configuration and of the read

inline constexpr int32_t kCounterChannels = 32;

// Results of CT_SetupEncoder.
inline constexpr int32_t kEncoderBoardNotOpen = -1;
inline constexpr int32_t kEncoderUnknown = -99;

// Counter modes (argument Mode of CT_ConfigChannel).
inline constexpr int32_t kCounterModePulses = 0;     // "Impuls"
inline constexpr int32_t kCounterModeFrequency = 1;  // "Frequenz"
inline constexpr int32_t kCounterModeVariant2 = 2;
inline constexpr int32_t kCounterModeVariant3 = 3;
inline constexpr int32_t kCounterModeVariant4 = 4;   // ignored by the counter-bank families
inline constexpr int32_t kCounterModeEncoder = 5;

// Firmware versions that open the encoders of the families without counter
// banks: at least kEncoderFirmware for any encoder; above kNewEncoderFirmware
// (with hardware id 194) for the further encoder channels.
inline constexpr uint32_t kEncoderFirmware = 0x21118;
inline constexpr uint32_t kNewEncoderFirmware = 0x90000;
inline constexpr uint32_t kNewHardwareId = 194;
// Digital extension id of the boards whose second counter bank is wide.
inline constexpr uint32_t kWideBank2ExtensionMask = 0xFF0F;
inline constexpr uint32_t kWideBank2ExtensionId = 0x5804;
// Clear masks of the two encoders (CT_ClearCounter).
inline constexpr int32_t kEncoder0ClearMask = 0x10;
inline constexpr int32_t kEncoder1ClearMask = 0x20;

// What the library remembers of one counter channel.
struct TCounterChannel {
  int32_t Channel;  // the channel number it was configured for
  uint8_t Mode;     // low 8 bits of the mode it was configured with
  uint8_t Enabled;  // 1 once configured, 0 when the configuration was refused
  uint8_t Wide;     // 1: the channel delivers two-word values in block data
};

// Per board index (0..16; 16 is never filled), 32 channels each. All zero at
// program start.
extern TCounterChannel CounterChannelTable[kBoardSlots][kCounterChannels];

// Configures counter channel Channel (0..31) of the board. 0 done;
// 0x55000000 when the board is not open, the channel is out of range or the
// board refuses the combination of channel, mode and firmware; an encoder
// set-up code other than 0 as CT_SetupEncoder gave it.
int32_t CT_ConfigChannel(int32_t Board, int32_t Channel, int32_t Mode, int32_t Preset,
                         int32_t ModeValue, int32_t Edge, int32_t ClearFlag, int32_t HardwareReset,
                         int32_t EncoderEdge, int32_t Interpolation, int32_t FinalFlag);

// Sets up encoder 0 or 1 of the families without counter banks. 0 done;
// -1 board not open; -99 another encoder number. ClearFlag is not used here
// (the caller clears the count).
int32_t CT_SetupEncoder(int32_t Board, int32_t Encoder, int32_t Edge, int32_t HardwareReset,
                        int32_t EncoderEdge, int32_t Interpolation, int32_t ClearFlag);

// Clears a counter on boards of class 2: on hardware id 194 by the clear
// mask, on others by a zero preset of the channel. Always -1.
int32_t CT_ClearCounter(int32_t Board, int32_t Channel, int32_t Mask);

// The value of counter channel Channel (0..31): one word sign-extended from
// bit 23, or on a two-slot board two words joined into 32 bits; 0x55000000
// on failure (which a wide value of 0x55000000 cannot be told from).
int32_t CT_ReadCounter(int32_t Board, int32_t Channel);

// Resets the DSP's counters (118/2); whatever the DSP answered, every channel
// record loses its channel, mode and enabled mark (Wide stays) and the
// board's scan list gets the scan-list reset. True when the DSP answered 0.
bool CT_Reset(int32_t Board);

// How the two words of a wide counter value form one 32-bit value: the word
// with bit 23 set carries the upper half. Shared with the block data fetch.
int32_t JoinWideCounterWords(int32_t First, int32_t Second);

// Back to the program's start state: every channel record and the encoder
// shadow words zero.
void ResetCounterTimer();
