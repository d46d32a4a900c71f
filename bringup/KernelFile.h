#pragma once
// The kernel file: a text of hexadecimal load blocks (a count line, an
// address line with the memory-space letter, the data lines), read by both
// download protocols. Nothing here touches a board: the protocols hand each
// block to a sender, so any file can be read without hardware.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class RegularFile;
}

// The file's lines, read one at a time; a last line without a line end counts,
// a carriage return before the line end is dropped.
//
// A file is read once, front to back, in pieces, so that memory stays within
// what one block needs however large the file is. Of each line only what the
// format looks at is kept: its first character, whether it is empty, whether
// it holds a blank, and its other characters up to a few more than any number
// has, a run of blanks kept as one. Every test the readers make gives on that
// the same answer as on the whole line.
class TKernelFileText {
 public:
  // A file already in memory.
  explicit TKernelFileText(std::string Bytes);
  // An open file, read from its current position on in pieces of ChunkBytes.
  explicit TKernelFileText(platform::RegularFile& File, size_t ChunkBytes = 65536);
  bool HasLines();
  // The next line; an empty one at the end of the file.
  std::string ReadLine();
  // Lines read so far, so the number of the line ReadLine gave last (from 1);
  // a read at the end of the file counts none.
  int64_t LinesRead() const { return Lines; }
  // A read of the file failed; from then on the file has no more lines.
  bool ReadFailed() const { return Failed; }
  // A read failed, or a line ran past kMaxKernelLineBytes (so that a file of
  // one endless line is not read to its end): reading stopped where the
  // format did not end the file, and it has no more lines.
  bool StoppedReading() const { return Failed || TooLong; }
  // Reading stopped at a line longer than kMaxKernelLineBytes.
  bool LineTooLong() const { return TooLong; }

 private:
  bool Fill();

  platform::RegularFile* File = nullptr;
  size_t ChunkBytes = 0;
  std::string Buffer;
  size_t Position = 0;
  bool AtEnd = true;
  bool Failed = false;
  bool TooLong = false;
  int64_t Lines = 0;
};

// Hexadecimal digits only, no prefix, at most 8 of them, read as a 32-bit
// value (from 80000000 on negative).
bool HexToInt32(const std::string& Text, int32_t& Value);
std::string RemoveBlanks(const std::string& Text);
bool HasBlank(const std::string& Text);
// P 1, X 3, Y 5, E 7 (either case); 0 for any other letter.
int32_t SpaceCodeOfLetter(char Letter);
inline constexpr int32_t kStartBlockCode = 7;

// The word list of one block holds at most this many words (count, code,
// address and the data words).
inline constexpr int32_t kMaxBlockWords = 65536;
// The word protocol's block buffer.
inline constexpr int32_t kLegacyBufferWords = 10000;

// The longest line a kernel file can need, line end not counted. Its longest
// line with a meaning is an address line: a letter and a load address of at
// most 8 digits; blanks count for nothing, and 4096 characters leave room for
// any padding with them. A longer line is no kernel file's: the download
// fails at it instead of reading on for its end.
inline constexpr int64_t kMaxKernelLineBytes = 4096;
// The largest kernel file there can be. The DSP56301 addresses 2^24 words in
// each of its memories P, X and Y; a file that filled all three takes one
// data line per word (at most 8 digits and a CR LF line end: 10 bytes) and
// a count and an address line per block of at most 65533 words (769 blocks
// or more, two lines of at most 4098 bytes each), together about 510,000,000
// bytes. A larger file is no kernel file and is refused before it is read.
inline constexpr uint64_t kMaxKernelFileBytes = uint64_t{512} << 20;

struct TKernelBlock {
  int32_t Count = 0;
  int32_t SpaceCode = 0;
  int32_t Address = 0;
  std::vector<int32_t> WordList;  // count, code, address, the data words stored
  int32_t Checksum = 0;           // XOR of the data words stored
  bool Complete = false;          // exactly Count words stored and the address in range
};

// How a download of the file ended. Everything but Done and Refused fails the
// download with the kernel-loaded bit cleared.
enum class TKernelReadResult {
  Done,
  Malformed,
  Refused,       // the sender refused a block (block protocol) / the count's host command failed (word protocol)
  ReadFailed,    // a read of the open file failed
  NoStartBlock,  // the file ended without a start block having gone out: the kernel never started
};

// Why a download ended before it was done, with the line it concerns, so
// that the trace can say what is wrong with the file.
enum class TKernelFault {
  None,
  NotACountLine,     // the line is no count
  NotAnAddressLine,  // the line is no letter and address
  BlockTooLarge,     // the block whose count line is given does not fit the loader's room
  CutShort,          // the file ends inside the block whose count line is given
  BlockRefused,      // the DSP did not take the block whose count line is given
  NoStartBlock,      // the file ends after whole blocks, none a start block
  ReadError,         // a read of the file failed after the line given
  LineTooLong,       // the line given is longer than kMaxKernelLineBytes
};

// The block protocol. Sender gets every block, complete or to be skipped, and
// says whether the DSP took it; false ends the download as failed. A complete
// start block is sent whatever the sender answers for it.
struct TBlockProtocolRead {
  TKernelReadResult Result = TKernelReadResult::Done;
  // The sum of every count read, skipped blocks' included, taken modulo 2^32
  // as a 32-bit number.
  int32_t Announced = 0;
  // A start block went out: the DSP runs the kernel, however the download
  // ended afterwards.
  bool Started = false;
  TKernelFault Fault = TKernelFault::None;
  int64_t Line = 0;  // the line the fault concerns (from 1), 0 for none
};
TBlockProtocolRead ReadKernelBlocks(TKernelFileText& File,
                                    const std::function<bool(const TKernelBlock&)>& Sender,
                                    const std::function<void(int32_t Announced)>& Progress = {});

// The word protocol's view of the host port.
struct TLegacyPort {
  std::function<bool(int32_t Count)> SendCount;           // host command 87 and the count
  std::function<int32_t()> ReadBack;                      // the word after the count
  std::function<void(int32_t Word)> WriteWord;            // space code, address
  std::function<bool(const int32_t* Words, int32_t Count)> WriteBlock;
  std::function<void()> BlockDone;                        // after every block
};
struct TLegacyRead {
  // Malformed also for a failed data write; Refused when the count's host
  // command failed (the kernel bit stays as it was).
  TKernelReadResult Result = TKernelReadResult::Done;
  int32_t Announced = 0;
  bool Started = false;
  // As for the block protocol; BlockRefused for a block whose count or data
  // the port did not take.
  TKernelFault Fault = TKernelFault::None;
  int64_t Line = 0;
};
TLegacyRead ReadKernelWords(TKernelFileText& File, const TLegacyPort& Port);
