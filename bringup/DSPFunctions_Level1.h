#pragma once
// Bring-up of a board: the bootstrap download, the board information block
// in flash (read once per open, single bytes rewritten), extension detection,
// the kernel downloads in both protocols and the host-port wrappers the word
// protocol uses. Every routine takes the board index first.
#include <cstdint>
#include <span>
#include <string>

#include "bringup/FlashUnit.h"

// The value-returning routines' mark of "not open" or "not possible".
inline constexpr int32_t kNotPossible = 0x55000000;

// --- bootstrap --------------------------------------------------------------
// Resets the DSP and writes Count words of Image through the host port. When
// it gives false, Why (if given) says in a few words why, for a trace line.
// The DSP then runs the caller's program, whose commands go to it.
bool DownloadBootLoader(int32_t Board, const int32_t* Image, int32_t Count, std::string* Why = nullptr);
// Builds the built-in bootstrap image and writes it; Why as above. Until a
// download starts a kernel, the commands only a kernel answers fail at once.
bool BootDSP(int32_t Board, std::string* Why = nullptr);
// Bounds of the bootstrap download's two otherwise open-ended repetitions.
inline constexpr int kFormatStepPauseMs = 100;  // between two looks at the formats
inline constexpr int kFormatStepPasses = 50;    // 5 s
inline constexpr int kWordWriteAttempts = 5;    // each waits up to 3 s

// --- board information ------------------------------------------------------
// Flash words through command 68, cached per device open.
bool ReadFlashCached(int32_t Board, int32_t Address, int32_t Count, int32_t* Words);
// The decoded block, or the defaults when it cannot be read; sets the board
// flags of the settings record.
void ReadBoardInfo(int32_t Board, TBoardInfo& Info);
// Stores one byte of the block: 0, -1 (board not open), -99 (failed).
int32_t WriteFlashByte(int32_t Board, int32_t Offset, int32_t Value);
inline constexpr int kFlashAnswerAttempts = 3;  // 10 ms pause + up to 2 s each
inline constexpr const char* FixedSerialText = "2011-W31-5130-1-07";

// --- extension detection ----------------------------------------------------
int32_t DetectBoardExtensions(int32_t Board);
// The firmware version of the version word in kernel register 11: its bytes
// 0 and 2 exchanged, bits 24..31 dropped (0x021001 gives 0x011002).
uint32_t FirmwareVersionOfWord(uint32_t Word);
uint8_t BoardClassOfModel(uint32_t ModelCode);
// Model codes 42 and 74, the boards of class 1: a second A/D unit and a
// second counter bank, register 2's other bit layout, the larger burst base.
bool IsTwoUnitModel(uint32_t ModelCode);

// --- host-port wrappers of the word protocol --------------------------------
bool BoardWriteWord(int32_t Board, int32_t Word);
bool BoardWriteBlock(int32_t Board, const int32_t* Buffer, int32_t Count);
int32_t BoardReadWord(int32_t Board);
// A word the DSP has sent already, without waiting for one: the word, or
// kNotPossible (what BoardReadWord gives when its wait runs out) when none
// is there.
int32_t BoardReadWaitingWord(int32_t Board);
bool BoardReadBlock(int32_t Board, int32_t* Buffer, int32_t Count);
bool BoardHostExchange(int32_t Board, int32_t Vector, const int32_t* OutData, int32_t OutCount,
                       int32_t* InData, int32_t InCount);

// --- kernel download ----------------------------------------------------------
// The loaders run for a board index outside the table or a board never
// opened as well, and give their failure without reaching a board.
//
// The block protocol under the loading window: the announced total after a
// complete download, 0 for an empty file, kNotPossible when the file is
// missing, a block is refused twice or the file is malformed.
int32_t LoadKernelFile(const std::string& Caption, int32_t Board, const std::string& FileName);
// Looks for the file in Dir, then in Dir's parent; a file found there that
// cannot be read counts as missing (no message).
//
// A board on the real bus is never sent one of the images shipped for the
// simulated boards: the download fails as for a damaged file, nothing sent.
int32_t LoadKernelFromDir(int32_t Board, std::string Dir, const std::string& FileName);
// Board information, download, memory map and configuration table.
int32_t LoadKernelAndConfigure(int32_t Board, std::string Dir, const std::string& FileName);

// The word protocol, run while the caller holds the board's hardware lock:
// the announced total, 0 for an empty file, -1 when the file cannot be
// opened, kNotPossible when a transfer fails or the file is malformed.
int32_t LoadKernelFileLegacy(int32_t Board, const std::string& FileName);
int32_t LoadKernelFromDirLegacy(int32_t Board, std::string Dir, const std::string& FileName);
int32_t LoadKernelAndConfigureLegacy(int32_t Board, std::string Dir, const std::string& FileName);

// What the last kernel download of a board found wrong with its file.
enum class TKernelFileProblem {
  None,          // the download was done
  Missing,       // not there (through LoadKernelFromDir: in neither directory)
  NotRegular,    // a FIFO, a device, a directory
  NotPermitted,  // no right to read it
  NotReadable,   // an open or a read failed otherwise
  TooLarge,      // larger than any kernel file
  Empty,         // no line, or blocks that announce no words
  Damaged,       // its text is no kernel file's (the trace says where)
  Refused,       // the board did not take a block
  LinkLoop,      // a symbolic link that leads back to itself
  SimulationImage,  // an image for the simulated boards, found for a real board
};
struct TKernelFileReport {
  std::string FileName;  // the file tried: where a loader fell back to the directory above, that one
  TKernelFileProblem Problem = TKernelFileProblem::None;
};
// The last download's report for the board; an empty one for an index
// outside the table and before the first download.
TKernelFileReport LastKernelFileReport(int32_t Board);
// The problem in words for a message ("sie ist nicht vorhanden"); empty for None.
std::string KernelFileProblemText(TKernelFileProblem Problem);
