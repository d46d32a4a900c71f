#pragma once
// The kernel file: a text of hexadecimal load blocks (a count line, an
// address line with the memory-space letter, the data lines), read by both
// download protocols. Nothing here touches a board: the protocols hand each
// block to a sender, so any file can be read without hardware.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The file's lines, read one at a time; a last line without a line end counts,
// a carriage return before the line end is dropped.
class TKernelFileText {
 public:
  explicit TKernelFileText(std::string Bytes);
  bool HasLines() const { return Position < Bytes.size(); }
  // The next line; an empty one at the end of the file.
  std::string ReadLine();
  bool Empty() const { return Bytes.empty(); }

 private:
  std::string Bytes;
  size_t Position = 0;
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

struct TKernelBlock {
  int32_t Count = 0;
  int32_t SpaceCode = 0;
  int32_t Address = 0;
  std::vector<int32_t> WordList;  // count, code, address, the data words stored
  int32_t Checksum = 0;           // XOR of the data words stored
  bool Complete = false;          // exactly Count words stored and the address in range
};

// The block protocol. Sender gets every block, complete or to be skipped, and
// says whether the DSP took it; false ends the download as failed.
enum class TKernelReadResult { Done, Malformed, Refused };
struct TBlockProtocolRead {
  TKernelReadResult Result = TKernelReadResult::Done;
  int32_t Announced = 0;  // the sum of every count read, skipped blocks' included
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
  // Done; Malformed (also a failed data write: the kernel bit is cleared);
  // Refused (the count's host command failed: the kernel bit stays).
  TKernelReadResult Result = TKernelReadResult::Done;
  int32_t Announced = 0;
};
TLegacyRead ReadKernelWords(TKernelFileText& File, const TLegacyPort& Port);
