#pragma once
// Acquisition control: the burst configuration (ConfigMeasure, with the
// software A/D mode where the scan needs it), start and stop, and the
// per-board state machine Idle -> Configured -> Running kept in
// MeasurementStates (functions/ScanList.h). AD_Reset lives with the scan list.
#include <cstdint>

#include "bringup/DSPFunctions_Level1.h"  // kNotPossible

// 0 ready; 0x55000000 board not open or a step failed. Shows a message box
// when InitBurst answers a second word other than 0.
int32_t ConfigMeasure(int32_t Board);

// True when the acquisition runs (at once when it already runs; false on an
// Idle board, nothing sent).
bool AD_Start(int32_t Board);
// True when the DSP acknowledged; the board is Configured afterwards
// whatever the DSP answered.
bool AD_Stop(int32_t Board);

// The single DSP commands behind the operations above.
bool AD_SendStart(int32_t Board);              // 116/4
int32_t AD_SendSoftwareMode(int32_t Board);    // 116/16: 1 acknowledged, -1 otherwise
int32_t AD_GetBurstFactor(int32_t Board);      // 116/19: the factor, or 0x55000000
// 116/17 with the burst size computed from the DSP's burst factor and
// Divider: 1 acknowledged, -1 otherwise.
int32_t AD_SetBurstSize(int32_t Board, int32_t Divider);

// The smallest power of two not below N; 1 for N up to 1. Above 2^30 there
// is no such 32-bit number and the result is 2^30.
int32_t NextPowerOfTwo(int32_t N);
