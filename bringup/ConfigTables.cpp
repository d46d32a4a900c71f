// The built-in configuration images and the rules that choose an image and a
// memory map for a board.
//
// An image lists only the registers it uses; every other register number gets
// the empty entry. The images are put together from blocks of entries that
// belong together on the board (the digital port, the trims, a counter bank),
// so that images of one family visibly differ only by what their boards add.
// Images whose boards need the same table share one list, named after all its
// image numbers.
#include "bringup/ConfigTables.h"

#include <algorithm>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"
#include "bringup/DSPFunctions_Level1.h"
#include "bringup/FlashUnit.h"

namespace {

using TConfigBlock = std::span<const TConfigEntry>;

// Each entry: register number, ReadCode, WriteCode, PeripheralAddress.

// Identification, converter control, counter load strobe and counter channel 0. Alone, this is
// the whole table of images 27, 28, 31, 32, 33 and 36.
constexpr TConfigEntry kCoreEntries[] = {
    {  0, 0x01, 0x1B, 0xFFFF80}, {  1, 0x0A, 0x01, 0xFFFF80},
    {  2, 0x01, 0x01, 0xFFFF81},
    { 24, 0x01, 0x1B, 0xFFFF82},
    { 40, 0x0A, 0x01, 0xFFFF84},
    { 67, 0x13, 0x01, 0xFFFF87},
    { 80, 0x01, 0x1B, 0xFFFF86}, { 81, 0x0A, 0x01, 0xFFFF86},
};
// A/D inputs
constexpr TConfigEntry kAnalogInputs[] = {
    { 12, 0x01, 0x1B, 0xFFFF88}, { 13, 0x0A, 0x01, 0xFFFF88},
    { 14, 0x01, 0x1B, 0xFFFF89}, { 15, 0x0A, 0x01, 0xFFFF89},
    { 16, 0x01, 0x01, 0xFFFF8A},
    { 20, 0x01, 0x1B, 0xFFFF8B},
};
// Trim potentiometers of the A/D inputs
constexpr TConfigEntry kInputTrims[] = {
    { 30, 0x01, 0x01, 0xFFFF94},
    { 31, 0x13, 0x01, 0xFFFF95},
};
// End-of-conversion delay
constexpr TConfigEntry kConversionDelay[] = {
    {242, 0x01, 0x01, 0xFFFF96},
};
// Digital port
constexpr TConfigEntry kDigitalPort[] = {
    { 48, 0x01, 0x1B, 0xFFFFA0}, { 49, 0x0A, 0x01, 0xFFFFA0},
};
// A/D sequencer of the later kernels
constexpr TConfigEntry kInputSequencer[] = {
    { 17, 0x01, 0x01, 0xFFFF8C},
    { 18, 0x0A, 0x01, 0xFFFF8D},
    { 19, 0x13, 0x01, 0xFFFF8E},
};
// Extension ids and firmware version
constexpr TConfigEntry kIdentity[] = {
    {  9, 0x01, 0x1B, 0xFFFF9D},
    { 10, 0x01, 0x1B, 0xFFFF9E},
    { 11, 0x01, 0x1B, 0xFFFF9F},
};
// Port direction
constexpr TConfigEntry kPortDirection[] = {
    { 56, 0x01, 0x1B, 0xFFFFA4}, { 57, 0x0A, 0x01, 0xFFFFA4},
};
// D/A outputs
constexpr TConfigEntry kAnalogOutputs[] = {
    { 25, 0x01, 0x1B, 0xFFFF98}, { 26, 0x0A, 0x01, 0xFFFF98},
    { 27, 0x01, 0x01, 0xFFFF99},
    { 28, 0x01, 0x01, 0xFFFF9A},
    { 29, 0x13, 0x01, 0xFFFF9B},
    { 55, 0x01, 0x01, 0xFFFF9C},
};
// D/A fine gain and offset
constexpr TConfigEntry kOutputFineTrim[] = {
    { 32, 0x01, 0x1B, 0xFFFFA8}, { 33, 0x0A, 0x01, 0xFFFFA8},
};
// Fast acquisition FIFO
constexpr TConfigEntry kFastFifo[] = {
    { 96, 0x01, 0x1B, 0xFFFFB0}, { 97, 0x0A, 0x01, 0xFFFFB0},
    { 98, 0x01, 0x1B, 0xFFFFB1}, { 99, 0x0A, 0x01, 0xFFFFB1},
};
// FIFO thresholds
constexpr TConfigEntry kFifoThresholds[] = {
    {102, 0x01, 0x01, 0xFFFFB4},
    {103, 0x0A, 0x1B, 0xFFFFB5},
};
// 16/20-bit converters
constexpr TConfigEntry kHighResolution[] = {
    {104, 0x01, 0x1B, 0xFFFFC4}, {105, 0x0A, 0x01, 0xFFFFC4},
    {106, 0x01, 0x1B, 0xFFFFC5}, {107, 0x0A, 0x01, 0xFFFFC5},
    {108, 0x01, 0x01, 0xFFFFC6},
    {109, 0x01, 0x01, 0xFFFFC7},
};
// 16/20-bit calibration
constexpr TConfigEntry kHighResolutionCalibration[] = {
    {114, 0x01, 0x01, 0xFFFFCB},
};
// Second input bank
constexpr TConfigEntry kSecondInputBank[] = {
    {120, 0x01, 0x1B, 0xFFFFD0}, {121, 0x0A, 0x01, 0xFFFFD0},
};
// Second input bank gain
constexpr TConfigEntry kSecondBankGain[] = {
    {124, 0x13, 0x1B, 0xFFFFD2},
};
// Counter modes
constexpr TConfigEntry kCounterModes[] = {
    { 64, 0x01, 0x01, 0xFFFFA8},
    { 65, 0x01, 0x01, 0xFFFFA9},
    { 66, 0x13, 0x01, 0xFFFFAA},
};
// Level, edge and encoder flags, kept by the kernel itself (no peripheral address)
constexpr TConfigEntry kKernelCounterFlags[] = {
    { 70, 0x01, 0x01, 0x000000},
    { 71, 0x01, 0x01, 0x000000},
    { 72, 0x01, 0x01, 0x000000},
};
// Presets of counter channels 1 to 3
constexpr TConfigEntry kCounterPresets4[] = {
    { 83, 0x0A, 0x01, 0xFFFFB1},
    { 85, 0x0A, 0x01, 0xFFFFB2},
    { 87, 0x0A, 0x01, 0xFFFFB3},
};
// Encoder channels 0 to 3 and the encoder settings
constexpr TConfigEntry kEncoders4[] = {
    {144, 0x01, 0x1B, 0xFFFFC0}, {145, 0x0A, 0x01, 0xFFFFC0},
    {146, 0x01, 0x1B, 0xFFFFC1}, {147, 0x0A, 0x01, 0xFFFFC1},
    {148, 0x01, 0x1B, 0xFFFFC2}, {149, 0x0A, 0x01, 0xFFFFC2},
    {150, 0x01, 0x1B, 0xFFFFC3}, {151, 0x0A, 0x01, 0xFFFFC3},
    { 74, 0x01, 0x01, 0xFFFFAB},
};
// Encoder sampling
constexpr TConfigEntry kEncoderSampling[] = {
    { 68, 0x01, 0x01, 0xFFFFAC},
    { 75, 0x13, 0x01, 0xFFFFAD},
};
// Fast encoder capture
constexpr TConfigEntry kEncoderCapture[] = {
    { 96, 0x01, 0x1B, 0xFFFFE0}, { 97, 0x0A, 0x01, 0xFFFFE0},
    {100, 0x01, 0x1B, 0xFFFFE2},
    {101, 0x0A, 0x01, 0xFFFFE3},
};
// Encoder channels 4 and 5 with their presets
constexpr TConfigEntry kEncoders6[] = {
    {152, 0x01, 0x1B, 0xFFFFC4}, {153, 0x0A, 0x01, 0xFFFFC4},
    {154, 0x01, 0x1B, 0xFFFFC5}, {155, 0x0A, 0x01, 0xFFFFC5},
    { 89, 0x0A, 0x01, 0xFFFFB4},
    { 91, 0x0A, 0x01, 0xFFFFB5},
};
// Encoder channels 6 and 7 with their presets
constexpr TConfigEntry kEncoders8[] = {
    {156, 0x01, 0x1B, 0xFFFFC6}, {157, 0x0A, 0x01, 0xFFFFC6},
    {158, 0x01, 0x1B, 0xFFFFC7}, {159, 0x0A, 0x01, 0xFFFFC7},
    { 93, 0x0A, 0x01, 0xFFFFB6},
    { 95, 0x0A, 0x01, 0xFFFFB7},
};
// Counter bank; the final flag and register 73 are kept by the kernel itself
constexpr TConfigEntry kCounterBank[] = {
    { 64, 0x01, 0x01, 0xFFFFA8},
    { 65, 0x01, 0x01, 0xFFFFA9},
    { 66, 0x13, 0x01, 0xFFFFAA},
    { 68, 0x01, 0x01, 0xFFFFAC},
    { 69, 0x01, 0x01, 0x000000},
    { 70, 0x01, 0x01, 0xFFFFAD},
    { 71, 0x01, 0x01, 0xFFFFAE},
    { 72, 0x01, 0x01, 0xFFFFAF},
    { 73, 0x01, 0x1B, 0x000000},
    { 74, 0x01, 0x01, 0xFFFFAB},
};
// Presets of counter channels 1 to 7
constexpr TConfigEntry kCounterPresets8[] = {
    { 83, 0x0A, 0x01, 0xFFFFB1},
    { 85, 0x0A, 0x01, 0xFFFFB2},
    { 87, 0x0A, 0x01, 0xFFFFB3},
    { 89, 0x0A, 0x01, 0xFFFFB4},
    { 91, 0x0A, 0x01, 0xFFFFB5},
    { 93, 0x0A, 0x01, 0xFFFFB6},
    { 95, 0x0A, 0x01, 0xFFFFB7},
};
// Counter status
constexpr TConfigEntry kCounterStatus[] = {
    {160, 0x01, 0x1B, 0xFFFFC0},
    {161, 0x01, 0x1B, 0xFFFFC1},
    {162, 0x01, 0x1B, 0xFFFFC2},
    {163, 0x01, 0x1B, 0xFFFFC3},
};
// PWM outputs
constexpr TConfigEntry kPwmOutputs[] = {
    {192, 0x01, 0x01, 0xFFFFE0},
    {193, 0x01, 0x01, 0xFFFFE1},
    {194, 0x01, 0x01, 0xFFFFE2},
    {195, 0x01, 0x01, 0xFFFFE3},
    {196, 0x01, 0x01, 0xFFFFE4},
    {197, 0x01, 0x01, 0xFFFFE5},
    {198, 0x01, 0x01, 0xFFFFE6},
    {199, 0x01, 0x01, 0xFFFFE7},
    {200, 0x13, 0x1B, 0xFFFFE8},
    {201, 0x01, 0x01, 0xFFFFE9},
};
// PWM dead time
constexpr TConfigEntry kPwmDeadTime[] = {
    {202, 0x01, 0x01, 0xFFFFEA},
    {203, 0x13, 0x01, 0xFFFFEB},
};
// Second counter bank
constexpr TConfigEntry kSecondCounterBank[] = {
    {176, 0x01, 0x01, 0xFFFFD8},
    {177, 0x01, 0x01, 0xFFFFD9},
    {178, 0x13, 0x01, 0xFFFFDA},
    {179, 0x13, 0x01, 0xFFFFDB},
    {181, 0x01, 0x01, 0xFFFFDC},
    {182, 0x01, 0x01, 0xFFFFDD},
    {183, 0x01, 0x01, 0xFFFFDE},
    {184, 0x01, 0x01, 0xFFFFDF},
    {186, 0x01, 0x01, 0xFFFFE4},
};
// Fast counter capture
constexpr TConfigEntry kCounterCapture[] = {
    { 96, 0x01, 0x1B, 0xFFFFE8}, { 97, 0x0A, 0x01, 0xFFFFE8},
    { 98, 0x01, 0x1B, 0xFFFFE9}, { 99, 0x0A, 0x01, 0xFFFFE9},
    {100, 0x01, 0x1B, 0xFFFFEA},
};
// Second digital port
constexpr TConfigEntry kSecondDigitalPort[] = {
    { 50, 0x01, 0x1B, 0xFFFFA1}, { 51, 0x0A, 0x01, 0xFFFFA1},
};
// Identification (at its own address), converter and module control, extension ids,
// firmware version, trims, D/A range and conversion delay
constexpr TConfigEntry kFourModuleBase[] = {
    {  0, 0x01, 0x1B, 0xFFFFC0}, {  1, 0x0A, 0x01, 0xFFFFC0},
    {  2, 0x01, 0x01, 0xFFFFC1},
    {  4, 0x01, 0x01, 0xFFFFC2},
    {  9, 0x01, 0x1B, 0xFFFFCD},
    { 10, 0x01, 0x1B, 0xFFFF80},
    { 11, 0x01, 0x1B, 0xFFFFDC},
    { 30, 0x01, 0x01, 0xFFFFC3},
    { 31, 0x13, 0x01, 0xFFFFCC},
    { 55, 0x01, 0x01, 0xFFFFC4},
    {242, 0x01, 0x01, 0xFFFFBA},
};
// Module 1
constexpr TConfigEntry kModule1[] = {
    {112, 0x01, 0x1B, 0xFFFF88}, {113, 0x0A, 0x01, 0xFFFF88},
    {114, 0x01, 0x1B, 0xFFFF89}, {115, 0x0A, 0x01, 0xFFFF89},
    {116, 0x01, 0x01, 0xFFFF8A},
    {117, 0x01, 0x01, 0xFFFF8B},
    {118, 0x13, 0x01, 0xFFFF8C},
    {119, 0x01, 0x1B, 0xFFFF8D},
    {120, 0x01, 0x1B, 0xFFFF8E}, {121, 0x0A, 0x01, 0xFFFF8E},
    {122, 0x01, 0x01, 0xFFFF8F},
    {127, 0x0A, 0x01, 0xFFFF92},
    {128, 0x01, 0x01, 0xFFFF93},
};
// Module 2
constexpr TConfigEntry kModule2[] = {
    {144, 0x01, 0x1B, 0xFFFF94}, {145, 0x0A, 0x01, 0xFFFF94},
    {146, 0x01, 0x1B, 0xFFFF95}, {147, 0x0A, 0x01, 0xFFFF95},
    {148, 0x01, 0x01, 0xFFFF96},
    {149, 0x01, 0x01, 0xFFFF97},
    {150, 0x13, 0x01, 0xFFFF98},
    {151, 0x01, 0x1B, 0xFFFF99},
    {152, 0x01, 0x1B, 0xFFFF9A}, {153, 0x0A, 0x01, 0xFFFF9A},
    {154, 0x01, 0x01, 0xFFFF9B},
    {159, 0x0A, 0x01, 0xFFFF9E},
    {160, 0x01, 0x01, 0xFFFF9F},
    {161, 0x13, 0x1B, 0xFFFF97},
};
// Module 3
constexpr TConfigEntry kModule3[] = {
    {176, 0x01, 0x1B, 0xFFFFA0}, {177, 0x0A, 0x01, 0xFFFFA0},
    {178, 0x01, 0x1B, 0xFFFFA1}, {179, 0x0A, 0x01, 0xFFFFA1},
    {180, 0x01, 0x01, 0xFFFFA2},
    {181, 0x01, 0x01, 0xFFFFA3},
    {182, 0x13, 0x01, 0xFFFFA4},
    {183, 0x01, 0x1B, 0xFFFFA5},
    {184, 0x01, 0x1B, 0xFFFFA6}, {185, 0x0A, 0x01, 0xFFFFA6},
    {186, 0x01, 0x01, 0xFFFFA7},
    {191, 0x0A, 0x01, 0xFFFFAA},
    {192, 0x01, 0x01, 0xFFFFAB},
};
// Module 4
constexpr TConfigEntry kModule4[] = {
    {208, 0x01, 0x1B, 0xFFFFAC}, {209, 0x0A, 0x01, 0xFFFFAC},
    {210, 0x01, 0x1B, 0xFFFFAD}, {211, 0x0A, 0x01, 0xFFFFAD},
    {212, 0x01, 0x01, 0xFFFFAE},
    {213, 0x01, 0x01, 0xFFFFAF},
    {214, 0x13, 0x01, 0xFFFFB0},
    {215, 0x01, 0x1B, 0xFFFFB1},
    {216, 0x01, 0x1B, 0xFFFFB2}, {217, 0x0A, 0x01, 0xFFFFB2},
    {218, 0x01, 0x01, 0xFFFFB3},
    {223, 0x0A, 0x01, 0xFFFFB6},
    {224, 0x01, 0x01, 0xFFFFB7}, {225, 0x0A, 0x1B, 0xFFFFB7},
};
// Counters of the four-module board
constexpr TConfigEntry kFourModuleCounters[] = {
    { 64, 0x01, 0x01, 0xFFFFD0},
    { 65, 0x01, 0x01, 0xFFFFD1},
    { 66, 0x13, 0x01, 0xFFFFD2},
    { 67, 0x13, 0x01, 0xFFFFD3},
    { 69, 0x01, 0x01, 0xFFFFD4},
    { 70, 0x01, 0x01, 0xFFFFD5},
    { 71, 0x01, 0x01, 0xFFFFD6},
    { 72, 0x01, 0x01, 0xFFFFD7},
    { 74, 0x01, 0x01, 0xFFFFD8},
    { 80, 0x01, 0x1B, 0xFFFFD9}, { 81, 0x0A, 0x01, 0xFFFFD9},
    { 83, 0x0A, 0x01, 0xFFFFDA},
    { 85, 0x0A, 0x01, 0xFFFFDB},
};
// Digital ports of the four-module board
constexpr TConfigEntry kFourModulePorts[] = {
    { 48, 0x01, 0x1B, 0xFFFFE0}, { 49, 0x0A, 0x01, 0xFFFFE0},
    { 50, 0x01, 0x1B, 0xFFFFE1}, { 51, 0x0A, 0x01, 0xFFFFE1},
    { 52, 0x01, 0x01, 0xFFFFE2},
    { 53, 0x13, 0x01, 0xFFFFE3},
};
// D/A outputs of the four-module board
constexpr TConfigEntry kFourModuleOutputs[] = {
    { 25, 0x01, 0x1B, 0xFFFFE8}, { 26, 0x0A, 0x01, 0xFFFFE8},
    { 27, 0x01, 0x01, 0xFFFFE9},
    { 32, 0x01, 0x1B, 0xFFFFEB}, { 33, 0x0A, 0x01, 0xFFFFEB},
    { 36, 0x01, 0x01, 0xFFFFF7},
};
// Host port and DMA of the four-module board
constexpr TConfigEntry kFourModuleHost[] = {
    { 24, 0x01, 0x1B, 0xFFFFEE},
    { 40, 0x0A, 0x01, 0xFFFFEF},
    {240, 0x01, 0x1B, 0xFFFFF0}, {241, 0x0A, 0x01, 0xFFFFF0},
    {244, 0x13, 0x01, 0xFFFFF2},
    {248, 0x0A, 0x1B, 0xFFFFF4},
    {249, 0x13, 0x1B, 0xFFFFF5},
};
// PCIe bridge
constexpr TConfigEntry kPcieBridge[] = {
    {128, 0x01, 0x1B, 0xFFFFE0}, {129, 0x0A, 0x01, 0xFFFFE0},
    {132, 0x01, 0x01, 0xFFFFE2},
};

// Images 0 and 3: vexaPCI and vexaPCI/DA, first kernel generation (19 entries).
constexpr TConfigBlock kImage00_03[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort};
// Image 1: vexaPCI (25 entries).
constexpr TConfigBlock kImage01[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity};
// Image 2: vexaPCI (27 entries).
constexpr TConfigBlock kImage02[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kPortDirection};
// Image 4: vexaPCI/DA (31 entries).
constexpr TConfigBlock kImage04[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kAnalogOutputs};
// Image 5: vexaPCI/DA (35 entries).
constexpr TConfigBlock kImage05[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kPortDirection, kAnalogOutputs, kOutputFineTrim};
// Image 6: vexaPCI/HS (23 entries).
constexpr TConfigBlock kImage06[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kFastFifo};
// Image 7: vexaPCI/HS (31 entries).
constexpr TConfigBlock kImage07[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kFastFifo, kFifoThresholds};
// Image 8: vexaPCI/HS (33 entries).
constexpr TConfigBlock kImage08[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kPortDirection, kFastFifo, kFifoThresholds};
// Image 9: vexaPCI/16/20 (31 entries).
constexpr TConfigBlock kImage09[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kAnalogOutputs, kHighResolution};
// Image 10: vexaPCI/16/20 (38 entries).
constexpr TConfigBlock kImage10[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kAnalogOutputs, kHighResolution,
    kHighResolutionCalibration};
// Image 11: vexaPCI/16/20 (42 entries).
constexpr TConfigBlock kImage11[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kPortDirection, kAnalogOutputs, kOutputFineTrim,
    kHighResolution, kHighResolutionCalibration};
// Image 12: vexaPCI/16/20/B (33 entries).
constexpr TConfigBlock kImage12[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kAnalogOutputs, kHighResolution, kSecondInputBank};
// Image 13: vexaPCI/16/20/B (41 entries).
constexpr TConfigBlock kImage13[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kAnalogOutputs, kHighResolution,
    kHighResolutionCalibration, kSecondInputBank, kSecondBankGain};
// Image 14: vexaPCI/16/20/B (45 entries).
constexpr TConfigBlock kImage14[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kPortDirection, kAnalogOutputs, kOutputFineTrim,
    kHighResolution, kHighResolutionCalibration, kSecondInputBank, kSecondBankGain};
// Image 15: RQ/Peri/4 (19 entries).
constexpr TConfigBlock kImage15[] = {kCoreEntries, kDigitalPort, kCounterModes,
    kKernelCounterFlags, kCounterPresets4};
// Image 16: RQ/Inkr/4 (28 entries).
constexpr TConfigBlock kImage16[] = {kCoreEntries, kDigitalPort, kCounterModes,
    kKernelCounterFlags, kCounterPresets4, kEncoders4};
// Image 17: RQ/Inkr/4/S (30 entries).
constexpr TConfigBlock kImage17[] = {kCoreEntries, kDigitalPort, kCounterModes,
    kKernelCounterFlags, kCounterPresets4, kEncoders4, kEncoderSampling};
// Image 18: RQ/Inkr/4/HS (32 entries).
constexpr TConfigBlock kImage18[] = {kCoreEntries, kDigitalPort, kCounterModes,
    kKernelCounterFlags, kCounterPresets4, kEncoders4, kEncoderCapture};
// Image 19: RQ/Inkr/6/HS (38 entries).
constexpr TConfigBlock kImage19[] = {kCoreEntries, kDigitalPort, kCounterModes,
    kKernelCounterFlags, kCounterPresets4, kEncoders4, kEncoderCapture, kEncoders6};
// Image 20: RQ/Inkr/8/HS (44 entries).
constexpr TConfigBlock kImage20[] = {kCoreEntries, kDigitalPort, kCounterModes,
    kKernelCounterFlags, kCounterPresets4, kEncoders4, kEncoderCapture, kEncoders6, kEncoders8};
// Image 21: RQ/Count8 and RQ/Count8/P (31 entries).
constexpr TConfigBlock kImage21[] = {kCoreEntries, kDigitalPort, kCounterBank, kCounterPresets8,
    kCounterStatus};
// Image 22: RQ/PWM/8 (20 entries).
constexpr TConfigBlock kImage22[] = {kCoreEntries, kDigitalPort, kPwmOutputs};
// Images 23 and 45: RQ/PWM/8 (22 entries).
constexpr TConfigBlock kImage23_45[] = {kCoreEntries, kDigitalPort, kPwmOutputs, kPwmDeadTime};
// Images 24 and 26: RQ/Count16 and RQ/Count16/HS (40 entries).
constexpr TConfigBlock kImage24_26[] = {kCoreEntries, kDigitalPort, kCounterBank, kCounterPresets8,
    kCounterStatus, kSecondCounterBank};
// Image 25: RQ/Count8/HS (36 entries).
constexpr TConfigBlock kImage25[] = {kCoreEntries, kDigitalPort, kCounterBank, kCounterPresets8,
    kCounterStatus, kCounterCapture};
// Images 27, 28, 31, 32, 33 and 36: VELTA-8 PCI, VELTA-16 PCI, their /HS and /F models (8 entries).
constexpr TConfigBlock kImage27_28_31_32_33_36[] = {kCoreEntries};
// Images 29, 34 and 37: VELTA-8/16B PCI, VELTA-8/16B/HS, VELTA-8/16B/HS/F (12 entries).
constexpr TConfigBlock kImage29_34_37[] = {kCoreEntries, kInputTrims, kDigitalPort};
// Images 30, 35 and 38: VELTA-16/16B PCI, VELTA-16/16B/HS, VELTA-16/16B/HS/F (14 entries).
constexpr TConfigBlock kImage30_35_38[] = {kCoreEntries, kInputTrims, kDigitalPort,
    kSecondDigitalPort};
// Image 39: ZENTRIX/PCI, the four-module board (97 entries).
constexpr TConfigBlock kImage39[] = {kFourModuleBase, kModule1, kModule2, kModule3, kModule4,
    kFourModuleCounters, kFourModulePorts, kFourModuleOutputs, kFourModuleHost};
// Image 40: vexaPCIe/DA (38 entries).
constexpr TConfigBlock kImage40[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kPortDirection, kAnalogOutputs, kOutputFineTrim,
    kPcieBridge};
// Image 41: vexaPCIe/HS (36 entries).
constexpr TConfigBlock kImage41[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kPortDirection, kFastFifo, kFifoThresholds,
    kPcieBridge};
// Image 42: vexaPCIe/16/20 and vexaPCIe/HS/16/20 (45 entries).
constexpr TConfigBlock kImage42[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kPortDirection, kAnalogOutputs, kOutputFineTrim,
    kHighResolution, kHighResolutionCalibration, kPcieBridge};
// Images 43 and 44: vexaPCIe/16/20/B, vexaPCIe/16/20/C and vexaPCIe/16/SIM (48 entries).
constexpr TConfigBlock kImage43_44[] = {kCoreEntries, kAnalogInputs, kInputTrims, kConversionDelay,
    kDigitalPort, kInputSequencer, kIdentity, kPortDirection, kAnalogOutputs, kOutputFineTrim,
    kHighResolution, kHighResolutionCalibration, kSecondInputBank, kSecondBankGain, kPcieBridge};

// The images in their stored order.
constexpr std::span<const TConfigBlock> kConfigImages[ConfigImageCount] = {
    kImage00_03,                   // 0
    kImage01,                      // 1
    kImage02,                      // 2
    kImage00_03,                   // 3
    kImage04,                      // 4
    kImage05,                      // 5
    kImage06,                      // 6
    kImage07,                      // 7
    kImage08,                      // 8
    kImage09,                      // 9
    kImage10,                      // 10
    kImage11,                      // 11
    kImage12,                      // 12
    kImage13,                      // 13
    kImage14,                      // 14
    kImage15,                      // 15
    kImage16,                      // 16
    kImage17,                      // 17
    kImage18,                      // 18
    kImage19,                      // 19
    kImage20,                      // 20
    kImage21,                      // 21
    kImage22,                      // 22
    kImage23_45,                   // 23
    kImage24_26,                   // 24
    kImage25,                      // 25
    kImage24_26,                   // 26
    kImage27_28_31_32_33_36,       // 27
    kImage27_28_31_32_33_36,       // 28
    kImage29_34_37,                // 29
    kImage30_35_38,                // 30
    kImage27_28_31_32_33_36,       // 31
    kImage27_28_31_32_33_36,       // 32
    kImage27_28_31_32_33_36,       // 33
    kImage29_34_37,                // 34
    kImage30_35_38,                // 35
    kImage27_28_31_32_33_36,       // 36
    kImage29_34_37,                // 37
    kImage30_35_38,                // 38
    kImage39,                      // 39
    kImage40,                      // 40
    kImage41,                      // 41
    kImage42,                      // 42
    kImage43_44,                   // 43
    kImage43_44,                   // 44
    kImage23_45,                   // 45
};

}  // namespace

std::array<int32_t, ConfigTableWords> TBoardConfigTable::Words() const {
  std::array<int32_t, ConfigTableWords> words{};
  auto out = std::copy(ReadCode.begin(), ReadCode.end(), words.begin());
  out = std::copy(WriteCode.begin(), WriteCode.end(), out);
  out = std::copy(PeripheralAddress.begin(), PeripheralAddress.end(), out);
  std::copy(Unused.begin(), Unused.end(), out);
  return words;
}

std::vector<TConfigEntry> ConfigImageEntries(int32_t Image) {
  std::vector<TConfigEntry> entries;
  if (Image < 0 || Image >= ConfigImageCount) return entries;
  for (const TConfigBlock& block : kConfigImages[Image]) {
    entries.insert(entries.end(), block.begin(), block.end());
  }
  return entries;
}

std::optional<TBoardConfigTable> BuildConfigTable(int32_t Image) {
  if (Image < 0 || Image >= ConfigImageCount) return std::nullopt;
  TBoardConfigTable table;
  table.ReadCode.fill(EmptyReadCode);
  table.WriteCode.fill(EmptyWriteCode);
  table.PeripheralAddress.fill(EmptyPeripheralAddress);
  table.Unused.fill(0);
  for (const TConfigEntry& entry : ConfigImageEntries(Image)) {
    // The lists are constant data; a register number outside the table would
    // be a typing error in them, and is kept out of the table rather than
    // written past it.
    if (entry.Register < 0 || entry.Register >= ConfigRegisterCount) continue;
    table.ReadCode[entry.Register] = entry.ReadCode;
    table.WriteCode[entry.Register] = entry.WriteCode;
    table.PeripheralAddress[entry.Register] = entry.PeripheralAddress;
  }
  return table;
}

int32_t ConfigVariant(int32_t Revision2, int32_t Generation) {
  if (Revision2 == 0) return 0;
  return Generation == 263 ? 2 : 1;
}

// Boards of the PCIe, RQ and VELTA families and the four-module board have one
// image for every kernel generation.
const std::array<TConfigModelRow, ConfigModelCount> ConfigModelList = {{
    {"vexaPCI", {0, 1, 2}},
    {"vexaPCI/ODA", {0, 1, 2}},
    {"vexaPCI/DA", {3, 4, 5}},
    {"vexaPCI/HS", {6, 7, 8}},
    {"vexaPCI/HS_1", {6, 7, 8}},
    {"vexaPCI/16/20", {9, 10, 11}},
    {"vexaPCI/HS/16/20", {9, 10, 11}},
    {"vexaPCI/16/20/B", {12, 13, 14}},
    {"vexaPCI/16/20/C", {12, 13, 14}},
    {"vexaPCI/16/SIM", {12, 13, 14}},
    {"vexaPCIe/DA", {40, 40, 40}},
    {"vexaPCIe/HS", {41, 41, 41}},
    {"vexaPCIe/16/20", {42, 42, 42}},
    {"vexaPCIe/HS/16/20", {42, 42, 42}},
    {"vexaPCIe/16/20/B", {43, 43, 43}},
    {"vexaPCIe/16/20/C", {43, 43, 43}},
    {"vexaPCIe/16/SIM", {44, 44, 44}},
    {"RQ/Peri/4", {15, 15, 15}},
    {"RQ/Inkr/4", {16, 16, 16}},
    {"RQ/Inkr/4/S", {17, 17, 17}},
    {"RQ/Inkr/4/HS", {18, 18, 18}},
    {"RQ/Inkr/6/HS", {19, 19, 19}},
    {"RQ/Inkr/8/HS", {20, 20, 20}},
    {"RQ/PWM/8", {22, 23, 45}},
    {"RQ/Count8/HS", {25, 25, 25}},
    {"RQ/Count8", {21, 21, 21}},
    {"RQ/Count8/P", {21, 21, 21}},
    {"RQ/Count16", {24, 24, 24}},
    {"RQ/Count16/HS", {26, 26, 26}},
    {"VELTA-8 PCI", {27, 27, 27}},
    {"VELTA-8 PCI/F", {33, 33, 33}},
    {"VELTA-16 PCI", {28, 28, 28}},
    {"VELTA-8/16B PCI", {29, 29, 29}},
    {"VELTA-16/16B PCI", {30, 30, 30}},
    {"VELTA-8 PCI/HS", {31, 31, 31}},
    {"VELTA-16 PCI/HS", {32, 32, 32}},
    {"VELTA-16 PCI/F", {36, 36, 36}},
    {"VELTA-8/16B/HS", {34, 34, 34}},
    {"VELTA-16/16B/HS", {35, 35, 35}},
    {"VELTA-8/16B/HS/F", {37, 37, 37}},
    {"VELTA-16/16B/HS/F", {38, 38, 38}},
    {"ZENTRIX/PCI", {39, 39, 39}},
}};

int32_t ChooseConfigImage(const std::string& ModelName, int32_t Variant) {
  if (Variant < 0 || Variant > 2) return -1;
  const std::string name = TrimTrailingBlanks(ModelName);
  for (const TConfigModelRow& row : ConfigModelList) {
    if (name == row.ModelName) return row.Image[Variant];
  }
  return -1;
}

std::string ArticleNumber(const std::string& SerialText) {
  if (SerialText.size() < 6) return std::string();
  return SerialText.substr(5, 10);
}

namespace {

// Boards whose kernels use the large first memory bank. These are tested as
// parts of the model name, so that a listed name with a suffix counts too.
constexpr const char* kLargeMapModelParts[] = {
    "vexaPCI/HS",       "vexaPCI/HS_1",    "vexaPCI/16/20",    "vexaPCI/16/20/B",
    "vexaPCI/HS/16/20", "VELTA-8 PCI/HS",  "VELTA-8 PCI/F",    "VELTA-16 PCI/HS",
    "VELTA-16 PCI/F",   "VELTA-8/16B/HS",  "VELTA-8/16B/HS/F", "VELTA-16/16B/HS",
    "VELTA-16/16B/HS/F", "RQ/Count8/HS",   "RQ/Count16/HS",
};
// Boards that use the large map whatever model name their block carries.
constexpr const char* kLargeMapArticles[] = {
    "W31-5120-0", "W31-5130-0", "W31-5130-1", "W31-5130-2", "W31-5140-1",
    "W3K-5120-0", "W3K-5130-0", "W3K-5130-1", "W3K-5130-2", "W3K-5140-1",
};
// Boards without memory banks of their own.
constexpr const char* kNoMemoryModels[] = {"RQ/Peri/4", "RQ/Inkr/4", "RQ/Inkr/4/S"};

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

const TMemoryMap& ChooseMemoryMap(const std::string& ModelName, const std::string& Article) {
  for (const char* part : kLargeMapModelParts) {
    if (Contains(ModelName, part)) return MemoryMap1;
  }
  for (const char* article : kLargeMapArticles) {
    if (Article == article) return MemoryMap1;
  }
  for (const char* model : kNoMemoryModels) {
    if (ModelName == model) return MemoryMap2;
  }
  if (Contains(ModelName, "ZENTRIX/PCI")) return MemoryMap3;
  return MemoryMap4;
}

static_assert(ConfigTableWords == dsp::kConfigTableWords);
static_assert(ConfigImageWords == dsp::kConfigTableUsedWords);
static_assert(std::tuple_size_v<TMemoryMap> == dsp::kMemoryMapWords);

int32_t SendConfigTable(int32_t Board) {
  if (!IsBoardOpen(Board)) return -1;
  TDSP56301_PCIAdapter& adapter = *AdapterTable[Board];

  uint32_t revision = 0;
  int32_t revision2 = 0;
  int32_t generation = 0;
  if (adapter.GetRevision(revision, revision2, generation) != kBoardOk) return -1;

  TBoardInfo info;
  ReadBoardInfo(Board, info);
  const std::optional<TBoardConfigTable> table =
      BuildConfigTable(ChooseConfigImage(info.ModelName, ConfigVariant(revision2, generation)));
  if (!table) return -1;

  const std::array<int32_t, ConfigTableWords> words = table->Words();
  int32_t answer = 0;
  if (adapter.C0(dsp::kVecSetup, dsp::kCmdConfigTable, words.data(), words.size(), &answer, 1) != kBoardOk) {
    return -1;
  }
  return answer;
}

int32_t SendMemoryMap(int32_t Board) {
  if (!IsBoardOpen(Board)) return -1;
  TBoardInfo info;
  ReadBoardInfo(Board, info);
  const TMemoryMap& map = ChooseMemoryMap(info.ModelName, ArticleNumber(info.SerialText));
  int32_t answer = 0;
  if (AdapterTable[Board]->C0(dsp::kVecSetup, dsp::kCmdMemoryMap, map.data(), map.size(), &answer, 1) !=
      kBoardOk) {
    return -1;
  }
  return answer;
}
