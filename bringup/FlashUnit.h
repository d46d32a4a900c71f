#pragma once
// The board information block that every board keeps in its flash (version
// codes and dates, model and maker texts, serial text, resource counts and
// converter types, extension masks, trims and a table of 1024 numbers), the
// record it is decoded into and the decoder's small helpers. Nothing here
// touches a board or any shared state.
//
// Numbers in the block are big-endian, except the two 32-bit extension masks,
// whose first byte is the least significant.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The block is 7174 bytes, one per flash word: block byte k is the low 8 bits
// of the flash word at BoardInfoWordAddress + k.
inline constexpr size_t BoardInfoSize = 0x1C06;
inline constexpr int32_t BoardInfoWordAddress = 0xD01000;

// The block as bytes, after the flash words were packed.
using TBoardInfoBlock = std::array<uint8_t, BoardInfoSize>;

// Where each field lies in the block, and how wide the fixed fields are.
namespace BoardInfoBlock {

// Three revision groups of 14 bytes each.
inline constexpr size_t RevisionGroupsOffset = 0;
inline constexpr size_t RevisionGroupSize = 14;
inline constexpr size_t RevisionCode1At = 0;  // within a group
inline constexpr size_t RevisionCode2At = 2;
inline constexpr size_t RevisionCode3At = 4;
inline constexpr size_t RevisionDayAt = 6;
inline constexpr size_t RevisionMonthAt = 8;
inline constexpr size_t RevisionYearAt = 10;
inline constexpr size_t RevisionCodeWidth = 2;
inline constexpr size_t RevisionDayWidth = 2;
inline constexpr size_t RevisionMonthWidth = 2;
inline constexpr size_t RevisionYearWidth = 4;

// Two descriptor groups of 30 bytes each.
inline constexpr size_t DescriptorAOffset = 42;
inline constexpr size_t DescriptorBOffset = 72;
inline constexpr size_t DescriptorSize = 30;
inline constexpr size_t DescriptorTextAAt = 0;  // within a group
inline constexpr size_t DescriptorByteAAt = 6;
inline constexpr size_t DescriptorTextBAt = 7;
inline constexpr size_t DescriptorByteBAt = 11;
inline constexpr size_t DescriptorNumbersAt = 12;  // 6 x BE24
inline constexpr size_t DescriptorTextAWidth = 6;
inline constexpr size_t DescriptorTextBWidth = 4;
inline constexpr size_t DescriptorNumberCount = 6;

inline constexpr size_t MiscByteOffset = 102;
inline constexpr size_t MiscWordOffset = 103;    // BE16
inline constexpr size_t MiscNumberOffset = 105;  // BE24

// Six resource groups of 4 bytes each: count, type, BE16 parameter.
inline constexpr size_t ADGroupOffset = 108;
inline constexpr size_t DAGroupOffset = 112;
inline constexpr size_t TTLGroupOffset = 116;
inline constexpr size_t CounterGroupAOffset = 120;
inline constexpr size_t CounterGroupBOffset = 124;
inline constexpr size_t ExtraGroupOffset = 128;

inline constexpr size_t ModelNameOffset = 132;
inline constexpr size_t ManufacturerOffset = 164;
inline constexpr size_t DistributorOffset = 196;
inline constexpr size_t CardNameOffset = 228;
inline constexpr size_t SerialTextOffset = 260;
inline constexpr size_t CustomerNameOffset = 280;
inline constexpr size_t NameWidth = 32;  // model, maker, distributor, card and customer names
inline constexpr size_t SerialTextWidth = 20;

inline constexpr size_t StampTextOffset = 312;
inline constexpr size_t StampDayOffset = 322;
inline constexpr size_t StampMonthOffset = 324;
inline constexpr size_t StampYearOffset = 326;
inline constexpr size_t StampTextWidth = 10;
inline constexpr size_t StampDayWidth = 2;
inline constexpr size_t StampMonthWidth = 2;
inline constexpr size_t StampYearWidth = 4;

inline constexpr size_t SoftwareExtensionsOffset = 330;
inline constexpr size_t HardwareExtensionsOffset = 340;
inline constexpr size_t ExtensionsWidth = 10;

inline constexpr size_t RawArea1Offset = 350;
inline constexpr size_t RawArea1Size = 34;
inline constexpr size_t RawArea2Offset = 384;
inline constexpr size_t RawArea2Size = 128;
inline constexpr size_t RawArea3Offset = 512;
inline constexpr size_t RawArea3Size = 3072;

// 4 x 4 BE16 each; entry [i][j] at offset + 8i + 2j.
inline constexpr size_t DACalibrationOffset = 0xE00;
inline constexpr size_t ADPotentiometersOffset = 0xE90;

inline constexpr size_t ExtraNumbersOffset = 0xF20;  // 16 x BE24
inline constexpr size_t ExtraNumberCount = 16;
inline constexpr size_t RawArea4Offset = 0xF50;
inline constexpr size_t RawArea4Size = 166;
inline constexpr size_t TableParameterOffset = 0x1000;  // BE24
inline constexpr size_t ValueTableOffset = 0x1003;      // 1024 x BE24
inline constexpr size_t ValueTableCount = 1024;

// The calibration bytes that are rewritten one at a time are the low
// (second) bytes of the trim numbers.
constexpr size_t DACalibrationByteOffset(size_t converter, size_t slot) {
  return DACalibrationOffset + 8 * converter + 2 * slot + 1;
}
constexpr size_t ADPotentiometerByteOffset(size_t unit, size_t potentiometer) {
  return ADPotentiometersOffset + 8 * unit + 2 * potentiometer + 1;
}

}  // namespace BoardInfoBlock

// Texts are 8-bit characters as stored, never converted, and hold at most the
// width of their field.
struct TRevisionGroup {
  std::array<uint8_t, 2> Code1{};
  std::array<uint8_t, 2> Code2{};
  std::array<uint8_t, 2> Code3{};
  std::string Day;    // at most 2 characters
  std::string Month;  // at most 2
  std::string Year;   // at most 4, as stored (no year rule here)
  bool operator==(const TRevisionGroup&) const = default;
};

struct TDescriptorGroup {
  std::string TextA;  // at most 6 characters
  uint8_t ByteA = 0;
  std::string TextB;  // at most 4
  uint8_t ByteB = 0;
  std::array<int32_t, 6> Numbers{};  // each 0..16777215
  bool operator==(const TDescriptorGroup&) const = default;
};

// The decoded record: a plain value that each reader holds and copies freely.
// A default-constructed record has every number 0 and every text empty.
struct TBoardInfo {
  std::array<TRevisionGroup, 3> RevisionGroups{};
  TDescriptorGroup DescriptorA;
  TDescriptorGroup DescriptorB;
  uint8_t MiscByte = 0;
  uint16_t MiscWord = 0;
  int32_t MiscNumber = 0;
  uint8_t ADCount = 0;
  uint8_t ADType = 0;
  uint16_t ADParameter = 0;
  uint8_t DACount = 0;
  uint8_t DAType = 0;
  uint16_t DAParameter = 0;
  uint8_t TTLCount = 0;
  uint8_t TTLType = 0;
  uint16_t TTLParameter = 0;
  uint8_t CounterCountA = 0;
  uint8_t CounterTypeA = 0;
  uint16_t CounterParameterA = 0;
  uint8_t CounterCountB = 0;
  uint8_t CounterTypeB = 0;
  uint16_t CounterParameterB = 0;
  uint8_t ExtraCount = 0;
  uint8_t ExtraType = 0;
  uint16_t ExtraParameter = 0;
  std::string ModelName;  // at most 32 characters, trailing blanks removed
  std::string Manufacturer;  // 32
  std::string Distributor;   // 32
  std::string CardName;      // 32
  std::string SerialText;    // 20
  std::string CustomerName;  // 32
  std::string StampText;     // 10
  std::string StampDay;      // 2
  std::string StampMonth;    // 2
  std::string StampYear;     // 4, after the year rule
  // The first four bytes of each are a little-endian 32-bit mask (see
  // SoftwareExtensionMask, HardwareExtensionMask); bytes 4..9 are carried along.
  std::array<uint8_t, 10> SoftwareExtensions{};
  std::array<uint8_t, 10> HardwareExtensions{};
  std::array<uint8_t, 34> RawArea1{};
  std::array<uint8_t, 128> RawArea2{};
  std::array<uint8_t, 3072> RawArea3{};
  std::array<std::array<uint16_t, 4>, 4> DACalibration{};     // [converter][slot]
  std::array<std::array<uint16_t, 4>, 4> ADPotentiometers{};  // [unit][potentiometer]
  std::array<int32_t, 16> ExtraNumbers{};
  std::array<uint8_t, 166> RawArea4{};
  int32_t TableParameter = 0;
  std::array<int32_t, 1024> ValueTable{};
  bool operator==(const TBoardInfo&) const = default;
};

// b0 x 65536 + b1 x 256 + b2: always 0..16777215 (FF FF FF is 16777215, not -1).
int32_t ReadBE24(const uint8_t* Bytes);
// b0 x 256 + b1.
uint16_t ReadBE16(const uint8_t* Bytes);
// b0 + b1 x 256 + b2 x 65536 + b3 x 16777216: the extension masks.
uint32_t ReadLE32(const uint8_t* Bytes);

// The field's bytes up to, not including, the first NUL; all Width bytes when
// there is none.
std::string FixedToString(const uint8_t* Field, size_t Width);
// The text without its trailing blanks (0x20); blanks only give the empty text.
std::string TrimTrailingBlanks(const std::string& Text);

// The year rule of the stamp year, applied in place to the four stored bytes:
// a year whose first byte is neither '1' nor '2' is a two-digit year; its two
// bytes move to the third and fourth place and the century goes in front,
// "19" when the first byte was '9', else "20" ("98" -> "1998", "05" -> "2005",
// an empty field -> "20").
void ApplyYearRule(std::array<uint8_t, 4>& Year);

// Keeps the low 8 bits of each flash word (word i gives block byte i). Needs
// at least BoardInfoSize words; with fewer it gives false and leaves Block
// alone, otherwise true.
bool PackFlashBytes(std::span<const int32_t> Words, TBoardInfoBlock& Block);
bool PackFlashBytes(std::span<const uint32_t> Words, TBoardInfoBlock& Block);

// Whether bit Bit (0..31) of Value is set; any other bit number is not set.
bool IsBitSet(uint32_t Value, int32_t Bit);

// Fills every field of Info from the block. The block is taken by value: the
// year rule works on the decoder's copy and the caller's bytes never change.
// Every byte pattern decodes; the result is always true.
bool DecodeBoardInfo(TBoardInfoBlock Block, TBoardInfo& Info);
// The same for bytes of any length: bytes beyond the block are ignored, and a
// block that ends early decodes as if its missing bytes were 0. Nothing
// outside Bytes[0..Length-1] is read.
bool DecodeBoardInfo(const uint8_t* Bytes, size_t Length, TBoardInfo& Info);

// The 32-bit mask formed by the first four bytes of an extension field, the
// first byte least significant.
uint32_t ExtensionMask(const std::array<uint8_t, 10>& Field);
uint32_t SoftwareExtensionMask(const TBoardInfo& Info);
uint32_t HardwareExtensionMask(const TBoardInfo& Info);

// The board models that take a way of their own, told by the record's
// ModelName as a whole text, case-sensitive (a name that only contains one
// of them is another model).
// "ZENTRIX/PCI" and "ZENTRIX/USB": the four-module boards, with their own
// kernel file and kernel register 4 for input mode and D/A range.
bool IsFourModuleModel(const std::string& ModelName);
// The seven incremental-encoder models ("RQ/Inkr/4" ... "RQ/Inkr6/USB"): their
// counters always offer the encoder mode, and counters 1 to 5 run as encoders.
bool IsFiveEncoderModel(const std::string& ModelName);
