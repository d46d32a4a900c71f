#include "bringup/KernelFile.h"

#include <algorithm>
#include <utility>

TKernelFileText::TKernelFileText(std::string Bytes) : Bytes(std::move(Bytes)) {}

std::string TKernelFileText::ReadLine() {
  if (Position >= Bytes.size()) return {};
  const size_t end = Bytes.find('\n', Position);
  std::string line = Bytes.substr(Position, end == std::string::npos ? std::string::npos : end - Position);
  Position = end == std::string::npos ? Bytes.size() : end + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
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

}  // namespace

TBlockProtocolRead ReadKernelBlocks(TKernelFileText& File,
                                    const std::function<bool(const TKernelBlock&)>& Sender,
                                    const std::function<void(int32_t)>& Progress) {
  TBlockProtocolRead read;
  // A blank data line repeats the last value converted in this download; 0
  // until the first.
  int32_t current = 0;
  while (File.HasLines()) {
    TKernelBlock block;
    if (!ReadCount(File.ReadLine(), block.Count)) return {TKernelReadResult::Malformed, read.Announced};
    // The word list has room for count, code, address and 65533 data words.
    if (block.Count < 0 || block.Count > kMaxBlockWords - 3) {
      return {TKernelReadResult::Malformed, read.Announced};
    }
    read.Announced += block.Count;
    if (Progress) Progress(read.Announced);
    if (!ReadAddress(File.ReadLine(), block.SpaceCode, block.Address)) {
      return {TKernelReadResult::Malformed, read.Announced};
    }
    block.WordList = {block.Count, block.SpaceCode, block.Address};
    int32_t stored = 0;
    do {
      if (!File.HasLines()) break;
      const std::string line = File.ReadLine();
      if (line.empty()) break;
      if (!HasBlank(line)) {
        int32_t value = 0;
        if (!HexToInt32(line, value)) break;
        current = value;
      }
      block.WordList.push_back(current);
      block.Checksum ^= current;
      ++stored;
    } while (stored < block.Count);
    const auto address = static_cast<uint32_t>(block.Address);
    block.Complete = stored == block.Count && address > 0 && address < 0xFF000000u;
    if (!Sender(block)) return {TKernelReadResult::Refused, read.Announced};
  }
  return read;
}

TLegacyRead ReadKernelWords(TKernelFileText& File, const TLegacyPort& Port) {
  TLegacyRead read;
  std::vector<int32_t> buffer(static_cast<size_t>(kLegacyBufferWords) + 1, 0);
  std::string line = File.ReadLine();
  for (;;) {
    int32_t count = 0;
    int32_t code = 0;
    int32_t address = 0;
    if (!ReadCount(line, count) || count < 0 || count > kLegacyBufferWords) {
      return {TKernelReadResult::Malformed, read.Announced};
    }
    read.Announced += count;
    if (!ReadAddress(File.ReadLine(), code, address)) return {TKernelReadResult::Malformed, read.Announced};
    if (!Port.SendCount(count)) return {TKernelReadResult::Refused, read.Announced};
    int32_t current = Port.ReadBack();
    Port.WriteWord(code);
    Port.WriteWord(address);
    // Words a block's data lines did not fill go out as 0, never as an
    // earlier block's leftovers.
    std::fill(buffer.begin(), buffer.end(), 0);
    int32_t position = 0;
    for (;;) {
      if (!File.HasLines()) {
        line.clear();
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
      if (position >= kLegacyBufferWords) return {TKernelReadResult::Malformed, read.Announced};
      buffer[static_cast<size_t>(++position)] = current;
      if (ends) break;
    }
    if (count > 0 && !Port.WriteBlock(buffer.data() + 1, count)) {
      return {TKernelReadResult::Malformed, read.Announced};
    }
    if (Port.BlockDone) Port.BlockDone();
    if (!File.HasLines()) return read;
    // The line that ended the data phase is the next block's count line.
  }
}
