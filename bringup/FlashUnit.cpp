/*
 * Turns raw flash words into a byte block and the block into a TBoardInfo record. PackFlashBytes
 * narrows the words first; DecodeBoardInfo then cuts fields out at the fixed offsets of
 * BoardInfoBlock, using the big-endian, text and group helpers. The helpers check no bounds, so
 * the offsets and the compile-time checks on the layout keep the reads inside the block. Nothing
 * is kept between calls: results depend on the arguments alone.
 */
#include "bringup/FlashUnit.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace B = BoardInfoBlock;

int32_t ReadBE24(const uint8_t* Bytes) {
  // The top byte of the result stays 0, so the value is never negative: 01 86 A0 gives 100000.
  return (int32_t{Bytes[0]} << 16) | (int32_t{Bytes[1]} << 8) | int32_t{Bytes[2]};
}

uint16_t ReadBE16(const uint8_t* Bytes) {
  return static_cast<uint16_t>((Bytes[0] << 8) | Bytes[1]);
}

uint32_t ReadLE32(const uint8_t* Bytes) {
  // Each byte is widened to unsigned before its shift; as a signed int, a fourth byte of 0x80 or
  // more would reach the sign bit. 04 00 00 80 gives 0x80000004.
  return uint32_t{Bytes[0]} | (uint32_t{Bytes[1]} << 8) | (uint32_t{Bytes[2]} << 16) |
         (uint32_t{Bytes[3]} << 24);
}

std::string FixedToString(const uint8_t* Field, size_t Width) {
  // A full field has no NUL, so the search is bounded by Width and the string is built from a
  // length. Bytes after the first NUL are dropped.
  const uint8_t* end = std::find(Field, Field + Width, uint8_t{0});
  return std::string(reinterpret_cast<const char*>(Field), static_cast<size_t>(end - Field));
}

std::string TrimTrailingBlanks(const std::string& Text) {
  const size_t last = Text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : Text.substr(0, last + 1);
}

void ApplyYearRule(std::array<uint8_t, 4>& Year) {
  if (Year[0] == '1' || Year[0] == '2') return;
  const bool nineteenth = Year[0] == '9';
  // The two digits must be copied out before the century overwrites them: '9' '8' 0 0 first
  // becomes '9' '8' '9' '8', then "1998".
  Year[2] = Year[0];
  Year[3] = Year[1];
  Year[0] = nineteenth ? '1' : '2';
  Year[1] = nineteenth ? '9' : '0';
}

namespace {

template <typename Word>
bool PackWords(std::span<const Word> Words, TBoardInfoBlock& Block) {
  // Checked before the first store, so a short read cannot leave a half-filled block. Words beyond
  // the block are ignored.
  if (Words.size() < BoardInfoSize) return false;
  for (size_t i = 0; i < BoardInfoSize; ++i) Block[i] = static_cast<uint8_t>(Words[i] & 0xFF);
  return true;
}

template <size_t N>
std::array<uint8_t, N> CopyBytes(const TBoardInfoBlock& Block, size_t Offset) {
  static_assert(N > 0);
  std::array<uint8_t, N> bytes;
  std::memcpy(bytes.data(), Block.data() + Offset, N);
  return bytes;
}

std::string Text(const TBoardInfoBlock& Block, size_t Offset, size_t Width) {
  return FixedToString(Block.data() + Offset, Width);
}

TRevisionGroup DecodeRevisionGroup(const TBoardInfoBlock& Block, size_t Base) {
  TRevisionGroup g;
  // The codes stay raw bytes, because a text would end at a zero byte. Offsets count from Base:
  // the second group starts at 14, so its day lies at 20.
  g.Code1 = CopyBytes<2>(Block, Base + B::RevisionCode1At);
  g.Code2 = CopyBytes<2>(Block, Base + B::RevisionCode2At);
  g.Code3 = CopyBytes<2>(Block, Base + B::RevisionCode3At);
  g.Day = Text(Block, Base + B::RevisionDayAt, B::RevisionDayWidth);
  g.Month = Text(Block, Base + B::RevisionMonthAt, B::RevisionMonthWidth);
  g.Year = Text(Block, Base + B::RevisionYearAt, B::RevisionYearWidth);
  return g;
}

TDescriptorGroup DecodeDescriptor(const TBoardInfoBlock& Block, size_t Base) {
  TDescriptorGroup d;
  d.TextA = Text(Block, Base + B::DescriptorTextAAt, B::DescriptorTextAWidth);
  d.ByteA = Block[Base + B::DescriptorByteAAt];
  d.TextB = Text(Block, Base + B::DescriptorTextBAt, B::DescriptorTextBWidth);
  d.ByteB = Block[Base + B::DescriptorByteBAt];
  // Six numbers of 3 bytes fill the rest of the group: for the group at 72 the last one takes
  // bytes 99 to 101, just before MiscByteOffset.
  for (size_t i = 0; i < B::DescriptorNumberCount; ++i)
    d.Numbers[i] = ReadBE24(Block.data() + Base + B::DescriptorNumbersAt + 3 * i);
  return d;
}

void DecodeResource(const TBoardInfoBlock& Block, size_t Base, uint8_t& Count, uint8_t& Type,
                    uint16_t& Parameter) {
  Count = Block[Base];
  Type = Block[Base + 1];
  Parameter = ReadBE16(Block.data() + Base + 2);
}

// The layout must fit the block; the last decoded field ends 3 bytes short of it.
static_assert(B::ValueTableOffset + 3 * B::ValueTableCount + 3 == BoardInfoSize);
// The 10 bytes from 0xFF6 to 0xFFF belong to no field and are not decoded.
static_assert(B::RawArea4Offset + B::RawArea4Size + 10 == B::TableParameterOffset);
static_assert(B::RawArea3Offset + B::RawArea3Size == 0xE00);

}  // namespace

bool PackFlashBytes(std::span<const int32_t> Words, TBoardInfoBlock& Block) {
  return PackWords(Words, Block);
}

bool PackFlashBytes(std::span<const uint32_t> Words, TBoardInfoBlock& Block) {
  return PackWords(Words, Block);
}

bool IsBitSet(uint32_t Value, int32_t Bit) {
  // Shifting a 32-bit value by a negative count or by 32 and more is undefined in C++, so those
  // bit numbers are answered before the shift.
  if (Bit < 0 || Bit > 31) return false;
  return ((Value >> Bit) & 1u) != 0;
}

bool DecodeBoardInfo(TBoardInfoBlock Block, TBoardInfo& Info) {
  // Decoding fills a local record, and Info is replaced only at the end; if a string allocation
  // throws, the caller's record is still whole.
  TBoardInfo r;
  for (size_t g = 0; g < r.RevisionGroups.size(); ++g)
    r.RevisionGroups[g] = DecodeRevisionGroup(Block, B::RevisionGroupsOffset + g * B::RevisionGroupSize);
  r.DescriptorA = DecodeDescriptor(Block, B::DescriptorAOffset);
  r.DescriptorB = DecodeDescriptor(Block, B::DescriptorBOffset);

  r.MiscByte = Block[B::MiscByteOffset];
  r.MiscWord = ReadBE16(Block.data() + B::MiscWordOffset);
  r.MiscNumber = ReadBE24(Block.data() + B::MiscNumberOffset);

  DecodeResource(Block, B::ADGroupOffset, r.ADCount, r.ADType, r.ADParameter);
  DecodeResource(Block, B::DAGroupOffset, r.DACount, r.DAType, r.DAParameter);
  DecodeResource(Block, B::TTLGroupOffset, r.TTLCount, r.TTLType, r.TTLParameter);
  DecodeResource(Block, B::CounterGroupAOffset, r.CounterCountA, r.CounterTypeA, r.CounterParameterA);
  DecodeResource(Block, B::CounterGroupBOffset, r.CounterCountB, r.CounterTypeB, r.CounterParameterB);
  DecodeResource(Block, B::ExtraGroupOffset, r.ExtraCount, r.ExtraType, r.ExtraParameter);

  // Only the model name loses its trailing blanks: it is compared with the
  // known model names, and a name stored padded with blanks must still match.
  r.ModelName = TrimTrailingBlanks(Text(Block, B::ModelNameOffset, B::NameWidth));
  r.Manufacturer = Text(Block, B::ManufacturerOffset, B::NameWidth);
  r.Distributor = Text(Block, B::DistributorOffset, B::NameWidth);
  r.CardName = Text(Block, B::CardNameOffset, B::NameWidth);
  r.SerialText = Text(Block, B::SerialTextOffset, B::SerialTextWidth);
  r.CustomerName = Text(Block, B::CustomerNameOffset, B::NameWidth);

  r.StampText = Text(Block, B::StampTextOffset, B::StampTextWidth);
  r.StampDay = Text(Block, B::StampDayOffset, B::StampDayWidth);
  r.StampMonth = Text(Block, B::StampMonthOffset, B::StampMonthWidth);
  // The rule needs all four stored bytes, zeros included, so it works on the raw field. The result
  // goes back into the local block before the text is taken; reading StampYear earlier would give
  // the stored form.
  std::array<uint8_t, 4> year = CopyBytes<4>(Block, B::StampYearOffset);
  ApplyYearRule(year);
  std::memcpy(Block.data() + B::StampYearOffset, year.data(), year.size());
  r.StampYear = Text(Block, B::StampYearOffset, B::StampYearWidth);

  r.SoftwareExtensions = CopyBytes<10>(Block, B::SoftwareExtensionsOffset);
  r.HardwareExtensions = CopyBytes<10>(Block, B::HardwareExtensionsOffset);
  r.RawArea1 = CopyBytes<B::RawArea1Size>(Block, B::RawArea1Offset);
  r.RawArea2 = CopyBytes<B::RawArea2Size>(Block, B::RawArea2Offset);
  r.RawArea3 = CopyBytes<B::RawArea3Size>(Block, B::RawArea3Offset);

  // A row is four 2-byte numbers, hence the stride of 8: entry [1][2] lies at 0xE0C for the D/A
  // trims and at 0xE9C for the potentiometers.
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) {
      r.DACalibration[i][j] = ReadBE16(Block.data() + B::DACalibrationOffset + 8 * i + 2 * j);
      r.ADPotentiometers[i][j] = ReadBE16(Block.data() + B::ADPotentiometersOffset + 8 * i + 2 * j);
    }
  }
  for (size_t i = 0; i < B::ExtraNumberCount; ++i)
    r.ExtraNumbers[i] = ReadBE24(Block.data() + B::ExtraNumbersOffset + 3 * i);
  r.RawArea4 = CopyBytes<B::RawArea4Size>(Block, B::RawArea4Offset);
  r.TableParameter = ReadBE24(Block.data() + B::TableParameterOffset);
  for (size_t i = 0; i < B::ValueTableCount; ++i)
    r.ValueTable[i] = ReadBE24(Block.data() + B::ValueTableOffset + 3 * i);

  Info = std::move(r);
  return true;
}

bool DecodeBoardInfo(const uint8_t* Bytes, size_t Length, TBoardInfo& Info) {
  TBoardInfoBlock block{};
  // The block starts zeroed, so a null pointer decodes like an empty input: numbers 0, texts
  // empty, except StampYear, which the year rule turns into "20".
  if (Bytes != nullptr) std::memcpy(block.data(), Bytes, std::min(Length, BoardInfoSize));
  return DecodeBoardInfo(block, Info);
}

uint32_t ExtensionMask(const std::array<uint8_t, 10>& Field) { return ReadLE32(Field.data()); }

uint32_t SoftwareExtensionMask(const TBoardInfo& Info) { return ExtensionMask(Info.SoftwareExtensions); }

// Computed from the record on each call, so later changes to the field count: the 0x04 that
// ReadBoardInfo may set in byte 2 appears here as bit 18.
uint32_t HardwareExtensionMask(const TBoardInfo& Info) { return ExtensionMask(Info.HardwareExtensions); }

bool IsFourModuleModel(const std::string& ModelName) {
  // Padded names match only because DecodeBoardInfo trims trailing blanks; a name put into the
  // record by other means must come without them.
  return ModelName == "ZENTRIX/PCI" || ModelName == "ZENTRIX/USB";
}

bool IsFiveEncoderModel(const std::string& ModelName) {
  static constexpr const char* kModels[] = {"RQ/Inkr/4",    "RQ/Inkr/4/S",  "RQ/Inkr/4/HS", "RQ/Inkr/6/HS",
                                            "RQ/Inkr/8/HS", "RQ/Inkr4/USB", "RQ/Inkr6/USB"};
  // Comparing a std::string with each entry compares characters, not pointers. ReadBoardInfo may
  // replace ModelName after decoding, so ask once it has finished.
  return std::any_of(std::begin(kModels), std::end(kModels), [&](const char* m) { return ModelName == m; });
}
