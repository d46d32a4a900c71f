#include "bringup/KernelFile.h"

#include <algorithm>
#include <utility>

#include "platform/Files.h"

namespace {

// Characters other than blanks kept of a line: more than any number of the
// format has (8 digits, a letter in front of them on an address line), so a
// line with more of them fails to convert as the whole line would.
constexpr size_t kKeptCharacters = 17;

}  // namespace

TKernelFileText::TKernelFileText(std::string Bytes) : Buffer(std::move(Bytes)) {}

TKernelFileText::TKernelFileText(platform::RegularFile& File, size_t ChunkBytes)
    : File(&File), ChunkBytes(std::max<size_t>(ChunkBytes, 1)), AtEnd(false) {}

bool TKernelFileText::Fill() {
  if (AtEnd) return false;
  Buffer.resize(ChunkBytes);
  Position = 0;
  const ssize_t n = File->Read(Buffer.data(), ChunkBytes);
  if (n <= 0) {
    Buffer.clear();
    AtEnd = true;
    Failed = n < 0;
    return false;
  }
  Buffer.resize(static_cast<size_t>(n));
  return true;
}

bool TKernelFileText::HasLines() { return Position < Buffer.size() || Fill(); }

std::string TKernelFileText::ReadLine() {
  std::string line;
  size_t kept = 0;
  const auto append = [&](char c) {
    if (c == ' ') {
      if (line.empty() || line.back() != ' ') line.push_back(' ');
    } else if (kept < kKeptCharacters) {
      line.push_back(c);
      ++kept;
    }
  };
  // A carriage return counts as a character only when something other than
  // the line end follows it.
  bool carriageReturn = false;
  bool consumed = false;
  int64_t length = 0;
  for (;;) {
    if (Position >= Buffer.size() && !Fill()) break;
    const char c = Buffer[Position++];
    consumed = true;
    if (c == '\n') break;
    if (++length > kMaxKernelLineBytes + (c == '\r' ? 1 : 0)) {
      // Nothing after this is read: the file ends here.
      TooLong = true;
      AtEnd = true;
      Buffer.clear();
      Position = 0;
      break;
    }
    if (carriageReturn) append('\r');
    carriageReturn = c == '\r';
    if (!carriageReturn) append(c);
  }
  if (consumed) ++Lines;
  return line;
}

bool HexToInt32(const std::string& Text, int32_t& Value) {
  if (Text.empty() || Text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : Text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return false;
    }
    v = (v << 4) | digit;
  }
  Value = static_cast<int32_t>(v);
  return true;
}

std::string RemoveBlanks(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

bool HasBlank(const std::string& Text) { return Text.find(' ') != std::string::npos; }

int32_t SpaceCodeOfLetter(char Letter) {
  switch (Letter) {
    case 'P': case 'p': return 1;
    case 'X': case 'x': return 3;
    case 'Y': case 'y': return 5;
    case 'E': case 'e': return kStartBlockCode;
    default: return 0;
  }
}

namespace {

// Count and address lines, alike in both protocols. An unknown letter makes
// the file malformed: the DSP has no action for any other space code.
bool ReadCount(const std::string& Line, int32_t& Count) { return HexToInt32(RemoveBlanks(Line), Count); }

bool ReadAddress(const std::string& Line, int32_t& Code, int32_t& Address) {
  if (Line.empty()) return false;
  Code = SpaceCodeOfLetter(Line[0]);
  return Code != 0 && HexToInt32(RemoveBlanks(Line.substr(1)), Address);
}

// How a file whose reading stopped ends the download: a read that failed as
// a read error at the line read last, a line too long as a malformed file at
// that line.
struct TStoppedReading {
  TKernelReadResult Result;
  TKernelFault Fault;
  int64_t Line;
};
TStoppedReading HowReadingStopped(const TKernelFileText& File) {
  if (File.LineTooLong()) return {TKernelReadResult::Malformed, TKernelFault::LineTooLong, File.LinesRead()};
  return {TKernelReadResult::ReadFailed, TKernelFault::ReadError, File.LinesRead()};
}

// Whatever the reader saw of the text where reading stopped (an empty line
// at the end, a number cut off), the download ends for the reason reading
// stopped.
void EndWhereReadingStopped(const TKernelFileText& File, TKernelReadResult& Result, TKernelFault& Fault,
                            int64_t& Line) {
  if (!File.StoppedReading()) return;
  const TStoppedReading stopped = HowReadingStopped(File);
  Result = stopped.Result;
  Fault = stopped.Fault;
  Line = stopped.Line;
}

}  // namespace

TBlockProtocolRead ReadKernelBlocks(TKernelFileText& File,
                                    const std::function<bool(const TKernelBlock&)>& Sender,
                                    const std::function<void(int32_t)>& Progress) {
  // The total as the 32-bit sum it is, without overflow: tens of thousands of
  // large blocks pass 2^31.
  uint32_t announced = 0;
  bool started = false;
  const auto end = [&](TKernelReadResult result, TKernelFault fault, int64_t line) {
    EndWhereReadingStopped(File, result, fault, line);
    return TBlockProtocolRead{result, static_cast<int32_t>(announced), started, fault, line};
  };
  const auto endWhereReadingStopped = [&] {
    const TStoppedReading stopped = HowReadingStopped(File);
    return end(stopped.Result, stopped.Fault, stopped.Line);
  };
  // A blank data line repeats the last value converted in this download; 0
  // until the first.
  int32_t current = 0;
  // The count line of a last block that the end of the file cut short.
  int64_t cutBlock = 0;
  while (File.HasLines()) {
    TKernelBlock block;
    const std::string countLine = File.ReadLine();
    const int64_t blockLine = File.LinesRead();
    if (!ReadCount(countLine, block.Count)) return end(TKernelReadResult::Malformed, TKernelFault::NotACountLine, blockLine);
    // The word list has room for count, code, address and 65533 data words.
    if (block.Count < 0 || block.Count > kMaxBlockWords - 3) {
      return end(TKernelReadResult::Malformed, TKernelFault::BlockTooLarge, blockLine);
    }
    announced += static_cast<uint32_t>(block.Count);
    if (Progress) Progress(static_cast<int32_t>(announced));
    if (!File.HasLines()) return end(TKernelReadResult::Malformed, TKernelFault::CutShort, blockLine);
    if (!ReadAddress(File.ReadLine(), block.SpaceCode, block.Address)) {
      return end(TKernelReadResult::Malformed, TKernelFault::NotAnAddressLine, File.LinesRead());
    }
    block.WordList = {block.Count, block.SpaceCode, block.Address};
    int32_t stored = 0;
    // A line that does not convert ends the block short; for a block of
    // count 0 it is the one line read, and the block is incomplete too.
    bool cut = false;
    bool fileEnded = false;
    do {
      if (!File.HasLines()) {
        fileEnded = true;
        break;
      }
      const std::string line = File.ReadLine();
      if (line.empty()) break;
      if (!HasBlank(line)) {
        int32_t value = 0;
        cut = !HexToInt32(line, value);
        if (cut) break;
        current = value;
      }
      block.WordList.push_back(current);
      block.Checksum ^= current;
      ++stored;
    } while (stored < block.Count);
    // A block a failed read or a line too long cut short is never sent.
    if (File.StoppedReading()) return endWhereReadingStopped();
    if (fileEnded && stored < block.Count) cutBlock = blockLine;
    const auto address = static_cast<uint32_t>(block.Address);
    block.Complete = stored == block.Count && !cut && address > 0 && address < 0xFF000000u;
    if (block.Complete && block.SpaceCode == kStartBlockCode) started = true;
    if (!Sender(block)) return end(TKernelReadResult::Refused, TKernelFault::BlockRefused, blockLine);
  }
  if (started) return end(TKernelReadResult::Done, TKernelFault::None, 0);
  return cutBlock != 0 ? end(TKernelReadResult::NoStartBlock, TKernelFault::CutShort, cutBlock)
                       : end(TKernelReadResult::NoStartBlock, TKernelFault::NoStartBlock, 0);
}

TLegacyRead ReadKernelWords(TKernelFileText& File, const TLegacyPort& Port) {
  uint32_t announced = 0;
  bool started = false;
  const auto end = [&](TKernelReadResult result, TKernelFault fault, int64_t line) {
    EndWhereReadingStopped(File, result, fault, line);
    return TLegacyRead{result, static_cast<int32_t>(announced), started, fault, line};
  };
  const auto endWhereReadingStopped = [&] {
    const TStoppedReading stopped = HowReadingStopped(File);
    return end(stopped.Result, stopped.Fault, stopped.Line);
  };
  std::vector<int32_t> buffer(static_cast<size_t>(kLegacyBufferWords) + 1, 0);
  int32_t filled = 0;  // positions the last block stored; all above are 0
  std::string line = File.ReadLine();
  for (;;) {
    // The line in hand is the one read last: its number is the block's.
    const int64_t blockLine = File.LinesRead();
    int32_t count = 0;
    int32_t code = 0;
    int32_t address = 0;
    if (!ReadCount(line, count)) return end(TKernelReadResult::Malformed, TKernelFault::NotACountLine, blockLine);
    if (count < 0 || count > kLegacyBufferWords) {
      return end(TKernelReadResult::Malformed, TKernelFault::BlockTooLarge, blockLine);
    }
    announced += static_cast<uint32_t>(count);
    if (!File.HasLines()) return end(TKernelReadResult::Malformed, TKernelFault::CutShort, blockLine);
    if (!ReadAddress(File.ReadLine(), code, address)) {
      return end(TKernelReadResult::Malformed, TKernelFault::NotAnAddressLine, File.LinesRead());
    }
    if (File.StoppedReading()) return endWhereReadingStopped();
    if (!Port.SendCount(count)) return end(TKernelReadResult::Refused, TKernelFault::BlockRefused, blockLine);
    int32_t current = Port.ReadBack();
    Port.WriteWord(code);
    Port.WriteWord(address);
    // With the address the DSP has all of a start block and runs the kernel.
    if (code == kStartBlockCode) started = true;
    // Words a block's data lines did not fill go out as 0, never as an
    // earlier block's leftovers.
    std::fill(buffer.begin() + 1, buffer.begin() + 1 + filled, 0);
    int32_t position = 0;
    bool fileEnded = false;
    for (;;) {
      if (!File.HasLines()) {
        line.clear();
        fileEnded = true;
        break;
      }
      line = File.ReadLine();
      if (line.empty()) break;
      bool ends = HasBlank(line);
      if (!ends) {
        int32_t value = 0;
        if (HexToInt32(line, value)) {
          current = value;
        } else {
          ends = true;
        }
      }
      if (position >= kLegacyBufferWords) {
        return end(TKernelReadResult::Malformed, TKernelFault::BlockTooLarge, blockLine);
      }
      buffer[static_cast<size_t>(++position)] = current;
      if (ends) break;
    }
    filled = position;
    if (File.StoppedReading()) return endWhereReadingStopped();
    if (count > 0 && !Port.WriteBlock(buffer.data() + 1, count)) {
      return end(TKernelReadResult::Malformed, TKernelFault::BlockRefused, blockLine);
    }
    if (Port.BlockDone) Port.BlockDone();
    if (!File.HasLines()) {
      if (started) return end(TKernelReadResult::Done, TKernelFault::None, 0);
      // Fewer data lines than the count before the file's end: cut short.
      return fileEnded && position < count
                 ? end(TKernelReadResult::NoStartBlock, TKernelFault::CutShort, blockLine)
                 : end(TKernelReadResult::NoStartBlock, TKernelFault::NoStartBlock, 0);
    }
    // The line that ended the data phase is the next block's count line.
  }
}
