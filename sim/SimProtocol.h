#pragma once
// The protocol of the simulated board as its own DSP programs know it: the
// host-interface registers, the host-command vectors and command words that
// the boot ROM, the bootstrap program and the kernel answer, the identity
// registers and the kernel registers more than one area of the model reads,
// and where the board information block lies in flash.
//
// The host writes the same protocol down in its own command table; this one
// is kept apart from it on purpose. The simulated board is an independent
// check of the host: were both to take their numbers from one table, a wrong
// number there would pass every test.
#include <cstddef>
#include <cstdint>

namespace sim {

// --- host interface ------------------------------------------------------------
// Offsets and bits as the host sees them.
inline constexpr uint32_t kHCTR = 0x10;
inline constexpr uint32_t kHSTR = 0x14;
inline constexpr uint32_t kHCVR = 0x18;
inline constexpr uint32_t kHDATA = 0x1C;  // HTXR when written, HRXS when read
inline constexpr uint32_t kHstrTransmitEmpty = 0x1;  // every word written was taken
inline constexpr uint32_t kHstrTransmitReady = 0x2;  // the host may write a word
inline constexpr uint32_t kHstrReceiveReady = 0x4;   // a word waits to be read
inline constexpr uint32_t kHctrLockBit = 0x4000;
inline constexpr uint32_t kHctrKernelBit = 0x8000;

// A DSP word is 24 bits; read as a number, bit 23 is its sign.
constexpr int32_t SignExtend24(uint32_t word) { return static_cast<int32_t>(word << 8) >> 8; }

// --- host-command vectors ----------------------------------------------------------
// As the DSP decodes HCVR: bits 8-15 as written, bits 1-7 as the low vector bits.
inline constexpr int32_t kVecReset = 0x8005;        // non-maskable: back to the boot ROM
inline constexpr int32_t kVecReadRegister = 66;     // N; answers the register's value
inline constexpr int32_t kVecWriteRegister = 67;    // N, value; answers 0 when written
inline constexpr int32_t kVecReadFlash = 68;        // address, count; answers count bytes
inline constexpr int32_t kVecADStatus = 80;         // answers status word, scans ready
inline constexpr int32_t kVecADGetData = 81;        // answers n; takes m; answers n x m words
inline constexpr int32_t kVecKernelBlock = 87;      // N, space, address, N words; answers XOR
inline constexpr int32_t kVecADReadSingle = 104;    // channel, range code, oversampling
inline constexpr int32_t kVecDASetValue = 105;      // channel, code
inline constexpr int32_t kVecCTReadCounter = 106;   // channel; one word, two on two-slot boards
inline constexpr int32_t kVecTTLReadPort = 107;     // port word index
inline constexpr int32_t kVecTTLWritePort = 108;    // port word index, value
inline constexpr int32_t kVecTTLSetDirection = 109; // line, direction (1 output, 0 input)
// The three vectors whose first data word is a command word.
inline constexpr int32_t kVecSetup = 115;
inline constexpr int32_t kVecAcquisition = 116;
inline constexpr int32_t kVecCounter = 118;

constexpr bool HasCommandWord(int32_t vector) {
  return vector == kVecSetup || vector == kVecAcquisition || vector == kVecCounter;
}

// --- command words ---------------------------------------------------------------
// Of the set-up vector (115).
inline constexpr int32_t kCmdMemoryMap = 1;        // three size/base pairs
inline constexpr int32_t kCmdKernelId = 3;         // answers n, then n text words
inline constexpr int32_t kCmdInitBurst = 4;        // answers two words
inline constexpr int32_t kCmdTriggerMode = 5;      // trigger mode word
inline constexpr int32_t kCmdConfigTable = 13;     // the configuration table
inline constexpr int32_t kCmdRevision = 14;        // answers the two revision words
inline constexpr int32_t kCmdWriteFlashByte = 16;  // block offset, byte; answered once stored
// Of the acquisition vector (116).
inline constexpr int32_t kCmdADAddChannel = 1;       // the seven words of an entry
inline constexpr int32_t kCmdADReset = 2;
inline constexpr int32_t kCmdADStart = 4;
inline constexpr int32_t kCmdADStop = 5;
inline constexpr int32_t kCmdADAddChannelBank2 = 10; // the seven words of an entry
inline constexpr int32_t kCmdADSoftwareMode = 16;
inline constexpr int32_t kCmdADSetBurstSize = 17;    // burst size
inline constexpr int32_t kCmdADGetBurstFactor = 19;  // answers the burst factor
inline constexpr int32_t kCmdADSampleClock = 24;     // divider, prescaler code
// Of the counter vector (118).
inline constexpr int32_t kCmdCTReset = 2;

// --- words of the commands -------------------------------------------------------
// The answer of a command that reports whether it did what it was asked.
inline constexpr int32_t kAnswerOk = 0;
inline constexpr int32_t kAnswerRefused = 1;
// Data words after the command word.
inline constexpr size_t kMemoryMapWords = 6;
inline constexpr size_t kConfigTableWords = 1024;
inline constexpr size_t kChannelWords = 7;
// Memory space codes of a kernel block (87); the E block starts the kernel
// at its address and carries no words.
inline constexpr int32_t kSpaceP = 1;
inline constexpr int32_t kSpaceX = 3;
inline constexpr int32_t kSpaceY = 5;
inline constexpr int32_t kSpaceE = 7;

// --- kernel registers ---------------------------------------------------------------
// 256 registers of 24 bits. The numbers only one area reads (counters,
// trims, the end-of-conversion delay) stay with that area.
inline constexpr int kKernelRegisters = 256;
inline constexpr int kRegIdentity = 0;            // bits 8-15 hardware id, bits 0-6 model code
inline constexpr int kRegConverterControl = 2;    // input mode, converter resolutions, counter 0
inline constexpr int kRegAnalogExtensionId = 9;
inline constexpr int kRegDigitalExtensionId = 10;
inline constexpr int kRegFirmwareVersion = 11;

// --- flash ---------------------------------------------------------------------------
// P:0xD00000..0xD0FFFF, one byte per word. The board information block lies
// at 0xD01000 and is 7174 bytes long.
inline constexpr int32_t kFlashWordAddress = 0xD00000;
inline constexpr size_t kFlashSize = 0x10000;
inline constexpr int32_t kBoardInfoWordAddress = 0xD01000;
inline constexpr size_t kBoardInfoSize = 7174;
// Where the block starts within the flash.
inline constexpr size_t kBoardInfoInFlash = static_cast<size_t>(kBoardInfoWordAddress - kFlashWordAddress);

}  // namespace sim
