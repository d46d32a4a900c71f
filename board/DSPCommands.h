#pragma once
// The command set between the host and the programs on a board's DSP: host
// command vectors, command words, fixed word counts and the numbers of the
// kernel registers. Every sender names its command through these constants.
//
// A command is a host-command vector, optionally followed by a command word
// (the first data word after the vector), then the host's out words, then
// the DSP's answer words. The exchange that carries each command is noted
// beside it (C0, C1, C2 of the board object, or single word transfers).
#include <cstdint>

namespace dsp {

// --- markers -------------------------------------------------------------------
inline constexpr int32_t kNoVector = -1;       // no host command: a continuation
inline constexpr int32_t kNoCommandWord = -1;  // the vector carries no command word
// Any command with this command word skips the idle wait after its exchange
// (so does every command of vector 115).
inline constexpr int32_t kCmdWordWithoutIdleWait = 3;

// --- host-command vectors --------------------------------------------------------
inline constexpr int32_t kVecReset = 0x8005;          // non-maskable reset, sent three times
inline constexpr int32_t kVecReadRegister = 66;       // C0: out N; in value
inline constexpr int32_t kVecWriteRegister = 67;      // C0: out N, value; in 0 = ok
inline constexpr int32_t kVecReadFlash = 68;          // C0: out address, count; in count bytes
inline constexpr int32_t kVecADStatus = 80;           // C0: in status word, complete scans
inline constexpr int32_t kVecADGetData = 81;          // C2: in n; out m; in n x m words
inline constexpr int32_t kVecKernelBlock = 87;        // C0: out N, space, address, N words; in XOR
inline constexpr int32_t kVecADReadSingle = 104;      // C0: out channel, range code, oversampling; in value
inline constexpr int32_t kVecDASetValue = 105;        // C0: out channel, code; in 0 = ok
inline constexpr int32_t kVecCTReadCounter = 106;     // C0: out channel; in 1 word (2 on two-slot boards)
inline constexpr int32_t kVecTTLReadPort = 107;       // C0: out port word index; in port value
inline constexpr int32_t kVecTTLWritePort = 108;      // C0: out port word index, value; in 0 = ok
inline constexpr int32_t kVecTTLSetDirection = 109;   // C0: out line, direction (1 = output); in 0 = ok
inline constexpr int32_t kVecLocal114 = 114;          // no sender; answered locally when emulating
inline constexpr int32_t kVecSetup = 115;             // set-up commands, always with a command word
inline constexpr int32_t kVecAcquisition = 116;       // acquisition commands, always with a command word
inline constexpr int32_t kVecLocal117 = 117;          // no sender; answered locally when emulating
inline constexpr int32_t kVecCounter = 118;           // counter commands, always with a command word
inline constexpr int32_t kVecBootstrapControl = 86;   // bootstrap only: eight control register words (never sent)

// The host commands the bootstrap program serves; every other one only the
// kernel answers.
constexpr bool IsBootstrapCommand(int32_t Vector) {
  return Vector == kVecReadFlash || Vector == kVecKernelBlock || Vector == kVecBootstrapControl;
}

// --- command words of vector 115 ---------------------------------------------------
inline constexpr int32_t kCmdMemoryMap = 1;       // C0: out 6 (three size/base pairs); in 1 answer
inline constexpr int32_t kCmdKernelId = 3;        // C1: in n, then n text words
inline constexpr int32_t kCmdInitBurst = 4;       // C0: in 2, the second 0 = ok
inline constexpr int32_t kCmdTriggerMode = 5;     // C0: out trigger mode word; in 0 = ok
inline constexpr int32_t kCmdConfigTable = 13;    // C0: out 1024 table words; in 1 answer
inline constexpr int32_t kCmdRevision = 14;       // C0: in Revision, Revision2
inline constexpr int32_t kCmdWriteFlashByte = 16; // word transfers: out offset, byte; in 1 word

// --- command words of vector 116 ---------------------------------------------------
inline constexpr int32_t kCmdADAddChannel = 1;       // C0: out 7 channel words; in 0 = ok
inline constexpr int32_t kCmdADReset = 2;            // C0: in 0 = ok
inline constexpr int32_t kCmdADStart = 4;            // C0: in 0 = ok
inline constexpr int32_t kCmdADStop = 5;             // C0: in 0 = ok
inline constexpr int32_t kCmdADAddChannelBank2 = 10; // C0: out 7 channel words; in 0 = ok
inline constexpr int32_t kCmdADSoftwareMode = 16;    // C0: in 0 = ok
inline constexpr int32_t kCmdADSetBurstSize = 17;    // C0: out burst size; in 0 = ok
inline constexpr int32_t kCmdADGetBurstFactor = 19;  // C0: in burst factor
inline constexpr int32_t kCmdADSampleClock = 24;     // C0: out divider, prescaler code; in 1 (ignored)

// --- command words of vector 118 ---------------------------------------------------
inline constexpr int32_t kCmdCTReset = 2;  // C0: in 0 = ok

// --- fixed words and counts --------------------------------------------------------
inline constexpr int32_t kFlashInfoAddress = 0xD01000;  // flash word address of the information block
inline constexpr int32_t kFlashInfoWords = 7174;        // one flash byte per word
// Memory space codes of a kernel block (87).
inline constexpr int32_t kSpaceP = 1;
inline constexpr int32_t kSpaceX = 3;
inline constexpr int32_t kSpaceY = 5;
inline constexpr int32_t kSpaceE = 7;  // start block: carries the start address, no answer
inline constexpr int32_t kMemoryMapWords = 6;
inline constexpr int32_t kConfigTableWords = 1024;
inline constexpr int32_t kConfigTableUsedWords = 768;
inline constexpr int32_t kChannelWords = 7;          // out words of 116/1 and 116/10
inline constexpr int32_t kKernelIdCapacity = 51;     // words the kernel id reader has room for
inline constexpr int32_t kRangeUnipolar = 0x80;      // range code: unipolar flag
inline constexpr int32_t kRangeGainShift = 5;        // range code: gain index (0..3) shifted by 5

// --- kernel registers (read with 66, written with 67) ------------------------------
inline constexpr int32_t kRegIdentity = 0;            // bits 8-15 hardware id, bits 0-6 model code
inline constexpr int32_t kRegConverterControl = 2;    // input mode and converter resolutions
inline constexpr int32_t kRegModuleControl = 4;       // four-module model: input mode, D/A range
inline constexpr int32_t kRegAnalogExtensionId = 9;
inline constexpr int32_t kRegDigitalExtensionId = 10;
inline constexpr int32_t kRegFirmwareVersion = 11;    // bytes 0 and 2 exchanged give FirmwareVersion
inline constexpr int32_t kRegTrimPotControl = 30;     // trim potentiometers of the A/D inputs: bit 21 selects ...
inline constexpr int32_t kRegTrimPotWord = 31;        // ... while a potentiometer word is written here
inline constexpr int32_t kRegDARange = 55;            // bit 1 D/A range
inline constexpr int32_t kRegCounterMode0 = 64;       // counter mode masks, first bank
inline constexpr int32_t kRegCounterMode1 = 65;
inline constexpr int32_t kRegCounterLoadMask = 66;    // counter load strobe: channel bit mask ...
inline constexpr int32_t kRegCounterLoadStrobe = 67;  // ... then 1 here
inline constexpr int32_t kRegCounterFinal = 69;       // per-channel final flag
inline constexpr int32_t kRegCounterLevel = 70;       // per-channel level flag
inline constexpr int32_t kRegCounterEncoderEdge = 71; // per-channel encoder edge flag
inline constexpr int32_t kRegEncoderA = 72;           // encoder settings
inline constexpr int32_t kRegEncoderB = 74;
inline constexpr int32_t kRegCounterPresetBase = 81;  // channel n: 81 + 2n (second bank: 81 + 2(n - 5))
// Second counter bank (model codes 42 and 74), laid out like 64, 65, 66, 67,
// 69, 70, 71, 72, 74.
inline constexpr int32_t kRegBank2CounterMode0 = 176;
inline constexpr int32_t kRegBank2CounterMode1 = 177;
inline constexpr int32_t kRegBank2CounterLoadMask = 178;
inline constexpr int32_t kRegBank2CounterLoadStrobe = 179;
inline constexpr int32_t kRegBank2CounterFinal = 181;
inline constexpr int32_t kRegBank2CounterLevel = 182;
inline constexpr int32_t kRegBank2CounterEncoderEdge = 183;
inline constexpr int32_t kRegBank2EncoderA = 184;
inline constexpr int32_t kRegBank2EncoderB = 186;
inline constexpr int32_t kRegEOCDelay = 242;          // end-of-conversion delay word; bit 0 rate flag

}  // namespace dsp
