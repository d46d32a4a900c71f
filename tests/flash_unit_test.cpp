// The board information block: its number and text encodings, the year rule,
// the extension masks, the field layout, and the decoder's safety on any input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bringup/FlashUnit.h"
#include "sim/SimFlash.h"

namespace {

namespace B = BoardInfoBlock;

// The empty braces zero every byte. A plain declaration would leave the bytes indeterminate, so a
// block declared that way has to be filled before it is decoded.
TBoardInfoBlock ZeroBlock() {
  TBoardInfoBlock b{};
  return b;
}

// Nothing checks the range, so at plus the number of bytes must stay inside the block. The cast is
// there because iterator arithmetic takes a signed offset.
void Put(TBoardInfoBlock& b, size_t at, std::initializer_list<uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Copies exactly text.size() bytes, embedded NULs included, and adds no terminator. A text shorter
// than its field ends properly only because the block was zero behind it, and a longer one runs
// into the next field.
void PutText(TBoardInfoBlock& b, size_t at, const std::string& text) {
  std::memcpy(b.data() + at, text.data(), text.size());
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and do not compile in a
// function with a result. After a failed decode the test therefore goes on with whatever is in
// info.
TBoardInfo Decode(const TBoardInfoBlock& b) {
  TBoardInfo info;
  EXPECT_TRUE(DecodeBoardInfo(b, info));
  return info;
}

// ---------------------------------------------------------------- numbers

TEST(FlashNumbers, BigEndianAndLittleEndianReads) {
  // One four-byte input serves all three readers: the 24-bit read takes the first three bytes, the
  // 16-bit read the first two, the little-endian read all four.
  struct Case {
    uint8_t b[4];
    int32_t be24;
    uint16_t be16;
    uint32_t le32;
  };
  // For 12 34 56 78 the big-endian reads keep the byte order, giving 0x123456 and 0x1234, while
  // the little-endian read makes the last byte the highest, giving 0x78563412.
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0, 0, 0},
      {{0x12, 0x34, 0x56, 0x78}, 0x123456, 0x1234, 0x78563412},
      // A first byte of 0x80 or more is still a positive 24-bit number.
      {{0x80, 0x00, 0x00, 0x00}, 1 << 23, 0x8000, 0x00000080},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 16777215, 65535, 0xFFFFFFFF},
      {{0x00, 0x01, 0x04, 0x00}, 0x000104, 0x0001, 0x00040100},
  };
  for (const Case& c : cases) {
    // Labels a failure with the row's 24-bit value, since the failing line alone does not tell
    // which row was being read.
    SCOPED_TRACE(c.be24);
    EXPECT_EQ(ReadBE24(c.b), c.be24);
    EXPECT_EQ(ReadBE16(c.b), c.be16);
    EXPECT_EQ(ReadLE32(c.b), c.le32);
  }
}

TEST(FlashNumbers, IsBitSet) {
  struct Case {
    uint32_t value;
    int32_t bit;
    bool set;
  };
  // The value 5 is binary 101, so bits 0 and 2 are set and bit 1 is clear. Bit 31 is the highest
  // one that can be set.
  const Case cases[] = {
      {0x80000000u, 31, true}, {5, 1, false}, {5, 0, true}, {5, 2, true}, {0, 0, false},
      // Bit numbers outside 0..31 are never set (and never shift out of range).
      {0xFFFFFFFFu, 32, false}, {0xFFFFFFFFu, -1, false}, {0xFFFFFFFFu, 1000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBitSet(c.value, c.bit), c.set) << c.value << " bit " << c.bit;
}

// ---------------------------------------------------------------- texts

TEST(FlashTexts, FixedToStringCutsAtFirstNulOnly) {
  struct Case {
    std::string field;
    std::string text;
  };
  // Rows with a NUL inside give their length explicitly. Built from the bare literal, the string
  // would end at the NUL, and the bytes behind it would not be tested.
  const Case cases[] = {
      {std::string("\0abc", 4), ""},
      {"abcd", "abcd"},                         // no NUL: all n bytes
      {"ab  ", "ab  "},                         // blanks stay part of the text
      {"  ab", "  ab"},                         // leading blanks too
      {std::string("ab\0d", 4), "ab"},          // what follows the NUL is dropped
      {"\xE4\xF6\xFC\xFF", "\xE4\xF6\xFC\xFF"},  // 8-bit characters unconverted
  };
  for (const Case& c : cases) {
    // The bytes are viewed as unsigned and passed with the field's own length, so the NUL in a row
    // reaches the function like any other byte.
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.field.data());
    EXPECT_EQ(FixedToString(bytes, c.field.size()), c.text);
  }
  // Never more than the width, even with more bytes behind the field.
  const uint8_t wide[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  // The array holds no NUL, so only the width can end the text here. A width of 0 gives an empty
  // text.
  EXPECT_EQ(FixedToString(wide, 3), "abc");
  EXPECT_EQ(FixedToString(wide, 0), "");
}

TEST(FlashTexts, TrimTrailingBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"   ", ""}, {"vexaPCI   ", "vexaPCI"}, {"vexaPCI ", "vexaPCI"},
      {"  vexa PCI  ", "  vexa PCI"}, {"a\t", "a\t"},  // only blanks (0x20) go
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimTrailingBlanks(in), out) << '"' << in << '"';
}

TEST(FlashTexts, OnlyTheModelNameLosesTrailingBlanks) {
  struct Case {
    std::string stored;
    std::string model;
  };
  const Case cases[] = {
      {"vexaPCI   ", "vexaPCI"},
      {"vexaPCI ", "vexaPCI"},
      {"          ", ""},
      {"  vexaPCI", "  vexaPCI"},
      {std::string(32, 'M'), std::string(32, 'M')},  // full field without NUL
      {std::string("vexa\0   ", 8), "vexa"},
  };
  // The same stored text goes into three fields of one block, so the only difference in the
  // results can come from how each field is decoded.
  for (const Case& c : cases) {
    TBoardInfoBlock b = ZeroBlock();
    PutText(b, B::ModelNameOffset, c.stored);
    PutText(b, B::ManufacturerOffset, c.stored);
    PutText(b, B::CardNameOffset, c.stored);
    const TBoardInfo info = Decode(b);
    EXPECT_EQ(info.ModelName, c.model);
    // The expected text comes from FixedToString, which has its own test above. The length is
    // capped at the field width of 32 and at the size of the stored string, so the call does not
    // read past that string.
    const std::string untrimmed = FixedToString(reinterpret_cast<const uint8_t*>(c.stored.data()),
                                                std::min<size_t>(c.stored.size(), 32));
    EXPECT_EQ(info.Manufacturer, untrimmed);
    EXPECT_EQ(info.CardName, untrimmed);
  }
}

TEST(FlashTexts, FieldsNeverReadIntoTheirNeighbours) {
  // Every text field full (no NUL), each neighbour filled with another letter:
  // a width one too large would show the neighbour's letter.
  TBoardInfoBlock b = ZeroBlock();
  // The filler must not be zero. A NUL between two fields would end a read that is too long and
  // hide the error, whereas a '#' shows up in the text.
  std::fill(b.begin(), b.end(), uint8_t{'#'});
  struct Field {
    size_t at, width;
    char fill;
    // A pointer to member lets one table drive both the filling of the block and the check of the
    // decoded record.
    std::string TBoardInfo::*member;
  };
  const Field fields[] = {
      {B::ModelNameOffset, 32, 'M', &TBoardInfo::ModelName},
      {B::ManufacturerOffset, 32, 'F', &TBoardInfo::Manufacturer},
      {B::DistributorOffset, 32, 'D', &TBoardInfo::Distributor},
      {B::CardNameOffset, 32, 'C', &TBoardInfo::CardName},
      {B::SerialTextOffset, 20, 'S', &TBoardInfo::SerialText},
      {B::CustomerNameOffset, 32, 'K', &TBoardInfo::CustomerName},
      {B::StampTextOffset, 10, 'T', &TBoardInfo::StampText},
      {B::StampDayOffset, 2, 'd', &TBoardInfo::StampDay},
      {B::StampMonthOffset, 2, 'm', &TBoardInfo::StampMonth},
  };
  for (const Field& f : fields) std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(f.at), f.width, uint8_t(f.fill));
  // The year is kept out of the table because the year rule can rewrite its bytes. A stored year
  // that already begins with 20 comes back unchanged.
  PutText(b, B::StampYearOffset, "2011");
  const TBoardInfo info = Decode(b);
  for (const Field& f : fields) EXPECT_EQ(info.*f.member, std::string(f.width, f.fill)) << f.at;
  EXPECT_EQ(info.StampYear, "2011");
}

// ---------------------------------------------------------------- year rule

TEST(FlashYearRule, StampYearGetsItsCentury) {
  struct Case {
    std::string stored;  // the four bytes at the stamp year
    std::string year;
  };
  // For a two-digit year the first two bytes move to the end and a century goes in front: 98
  // becomes 1998. In 9912 the moved 99 overwrites the 12. Four NULs become 20 followed by two
  // NULs, so the text ends after "20", and a single 3 gives "203" in the same way.
  const Case cases[] = {
      {std::string("98\0\0", 4), "1998"},
      {std::string("05\0\0", 4), "2005"},
      {std::string("75\0\0", 4), "2075"},
      {"2004", "2004"},
      {"1999", "1999"},
      {"9912", "1999"},  // the third and fourth bytes are lost
      {std::string("\0\0\0\0", 4), "20"},
      {std::string("3\0\0\0", 4), "203"},
      {"\xFF\xFF\xFF\xFF", "20\xFF\xFF"},
  };
  for (const Case& c : cases) {
    TBoardInfoBlock b = ZeroBlock();
    // Each stored string is four bytes long, its NULs counted, so the whole year field is written
    // and nothing beyond it.
    PutText(b, B::StampYearOffset, c.stored);
    PutText(b, B::StampMonthOffset, "07");  // the field before stays as it is
    // The year rule changes its bytes in place, so the decoder has to run it on a copy. This
    // snapshot shows whether it touched the caller's block instead.
    const TBoardInfoBlock before = b;
    const TBoardInfo info = Decode(b);
    EXPECT_EQ(info.StampYear, c.year) << c.stored;
    EXPECT_EQ(info.StampMonth, "07");
    EXPECT_EQ(b, before) << "the caller's block must not change";
  }

  // Called directly, the rule rewrites the array it is given: 9 and 8 move to the last two places,
  // 1 and 9 take the first two, and x and y are gone.
  std::array<uint8_t, 4> y{'9', '8', 'x', 'y'};
  ApplyYearRule(y);
  EXPECT_EQ(y, (std::array<uint8_t, 4>{'1', '9', '9', '8'}));
}

TEST(FlashYearRule, RevisionYearsAreTakenAsStored) {
  TBoardInfoBlock b = ZeroBlock();
  // Writes the same two digits into the year of all three groups, stepping by the group size. The
  // zeros behind them end the text, so each year must read "98" and not "1998".
  for (size_t g = 0; g < 3; ++g) PutText(b, g * B::RevisionGroupSize + B::RevisionYearAt, "98");
  const TBoardInfo info = Decode(b);
  for (const TRevisionGroup& g : info.RevisionGroups) EXPECT_EQ(g.Year, "98");
}

TEST(FlashYearRule, PointerFormLeavesCallerBytesAlone) {
  // This overload takes a pointer and a length, so the input is a plain vector. The zeros after
  // the two digits make the stored year the same as in the "98" row above.
  std::vector<uint8_t> bytes(BoardInfoSize, 0);
  std::memcpy(bytes.data() + B::StampYearOffset, "98", 2);
  const std::vector<uint8_t> before = bytes;
  TBoardInfo info;
  EXPECT_TRUE(DecodeBoardInfo(bytes.data(), bytes.size(), info));
  EXPECT_EQ(info.StampYear, "1998");
  EXPECT_EQ(bytes, before);
}

// ---------------------------------------------------------------- masks

TEST(FlashExtensions, MasksAreLittleEndianFirstFourBytes) {
  TBoardInfoBlock b = ZeroBlock();
  // The last six bytes of each field differ from the first four and from each other, so a mask
  // taken from the wrong four bytes would not match.
  Put(b, B::HardwareExtensionsOffset, {0x00, 0x01, 0x04, 0x00, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9});
  Put(b, B::SoftwareExtensionsOffset, {0x78, 0x56, 0x34, 0x12, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9});
  const TBoardInfo info = Decode(b);

  // The stored bytes 00 01 04 00 give 0x00040100. The 01 is the second byte and so lands on bit 8,
  // and the 04 is the third byte and lands on bit 16 + 2 = 18.
  const uint32_t hw = HardwareExtensionMask(info);
  EXPECT_EQ(hw, 0x00040100u);
  EXPECT_TRUE(IsBitSet(hw, 8));
  EXPECT_TRUE(IsBitSet(hw, 18));
  EXPECT_EQ(SoftwareExtensionMask(info), 0x12345678u);

  // Bytes 4..9 are carried along as stored.
  EXPECT_EQ(info.HardwareExtensions[4], 0xA4);
  EXPECT_EQ(info.HardwareExtensions[9], 0xA9);
  EXPECT_EQ(info.SoftwareExtensions[9], 0xB9);
}

// ---------------------------------------------------------------- models

// The model name is compared whole and case-sensitive: a name that only
// contains a listed one is another model.
TEST(FlashModels, FourModuleAndFiveEncoderModelsByWholeName) {
  // The row with a trailing blank matches neither list, so these functions do not trim. They need
  // a name that has already lost its blanks, as the decoded ModelName has.
  struct Case {
    const char* Name;
    bool FourModule, FiveEncoder;
  } cases[] = {
      {"ZENTRIX/PCI", true, false},    {"ZENTRIX/USB", true, false},    {"ZENTRIX/PCI/2", false, false},
      {"zentrix/pci", false, false},   {"ZENTRIX/PCI ", false, false},  {"RQ/Inkr/4", false, true},
      {"RQ/Inkr/4/S", false, true},    {"RQ/Inkr/4/HS", false, true},   {"RQ/Inkr/6/HS", false, true},
      {"RQ/Inkr/8/HS", false, true},   {"RQ/Inkr4/USB", false, true},   {"RQ/Inkr6/USB", false, true},
      {"RQ/Inkr/6", false, false},     {"RQ/Inkr/4/HS/B", false, false}, {"vexaPCI/HS", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFourModuleModel(c.Name), c.FourModule) << c.Name;
    EXPECT_EQ(IsFiveEncoderModel(c.Name), c.FiveEncoder) << c.Name;
  }
}

// ---------------------------------------------------------------- layout

// One marker per decoded number: each spot is a field boundary where an
// off-by-one in the layout would read a neighbour's bytes.
TEST(FlashLayout, NumbersAtTheirOffsets) {
  // The offsets below are written out as numbers and not taken from BoardInfoBlock. A wrong
  // constant there cannot move the marker along with the read and so go unnoticed.
  TBoardInfoBlock b = ZeroBlock();
  Put(b, 4, {0x02, 0x01});                   // RevisionGroups[0].Code3
  // Each revision group takes 14 bytes, so the third one starts at 2 * 14 = 28.
  Put(b, 28 + 0, {0xC1, 0xC2});              // RevisionGroups[2].Code1
  Put(b, 48, {0x11});                        // DescriptorA.ByteA
  Put(b, 54, {0x80, 0x00, 0x01});            // DescriptorA.Numbers[0]
  // The six numbers take three bytes each from 54 on, so the last is at 54 + 5 * 3 = 69 and the
  // group ends at 71.
  Put(b, 69, {0x01, 0x02, 0x03});            // DescriptorA.Numbers[5]
  Put(b, 83, {0x22});                        // DescriptorB.ByteB
  Put(b, 99, {0x0A, 0x0B, 0x0C});            // DescriptorB.Numbers[5]
  Put(b, 102, {0x33});                       // MiscByte
  // Five bytes cover two fields without a gap: BE EF is the 16-bit word, and 12 34 56 is the
  // 24-bit number.
  Put(b, 103, {0xBE, 0xEF, 0x12, 0x34, 0x56});  // MiscWord, MiscNumber
  // The six groups from here on share one form: a count byte, a type byte and a big-endian 16-bit
  // parameter. Here 01 90 reads as 0x0190.
  Put(b, 108, {16, 2, 0x01, 0x90});          // A/D group
  Put(b, 112, {4, 1, 0x00, 0x10});           // D/A group
  Put(b, 116, {24, 3, 0x12, 0x34});          // TTL group
  Put(b, 120, {3, 4, 0x00, 0x05});           // counter group A
  Put(b, 124, {2, 5, 0x00, 0x06});           // counter group B
  Put(b, 128, {7, 6, 0xFF, 0xFE});           // extra group
  Put(b, 0xE00, {0x01, 0x80});               // DACalibration[0][0]
  // A row holds four 16-bit numbers, so it is 8 bytes long. Element [3][3] is at 0xE00 + 24 + 6 =
  // 0xE1E and ends the array at 0xE1F.
  Put(b, 0xE00 + 8 * 3 + 2 * 3, {0x03, 0x33});  // DACalibration[3][3]
  Put(b, 0xE90 + 8 * 1 + 2 * 2, {0x00, 0x7F});  // ADPotentiometers[1][2]
  Put(b, 0xF20 + 3 * 15, {0x0F, 0x0E, 0x0D});   // ExtraNumbers[15]
  Put(b, 0x1000, {0x00, 0x04, 0x00});           // TableParameter
  Put(b, 0x1003, {0xFF, 0xFF, 0xFE});           // ValueTable[0]
  // The last of the 1024 entries starts at 0x1003 + 3069 = 0x1C00, so the table ends at 0x1C02,
  // directly before the marker that must not be decoded.
  Put(b, 0x1003 + 3 * 1023, {0x00, 0x00, 0x2A});  // ValueTable[1023]
  Put(b, 0x1C03, {0x99, 0x99, 0x99});           // after the table: not decoded

  const TBoardInfo info = Decode(b);
  EXPECT_EQ(info.RevisionGroups[0].Code3, (std::array<uint8_t, 2>{0x02, 0x01}));
  EXPECT_EQ(info.RevisionGroups[2].Code1, (std::array<uint8_t, 2>{0xC1, 0xC2}));
  EXPECT_EQ(info.DescriptorA.ByteA, 0x11);
  // The top bit of the 24 is set here, and the number must still be positive. Sign extension would
  // turn it negative.
  EXPECT_EQ(info.DescriptorA.Numbers[0], 0x800001);
  EXPECT_EQ(info.DescriptorA.Numbers[5], 0x010203);
  EXPECT_EQ(info.DescriptorB.ByteB, 0x22);
  EXPECT_EQ(info.DescriptorB.Numbers[5], 0x0A0B0C);
  EXPECT_EQ(info.MiscByte, 0x33);
  EXPECT_EQ(info.MiscWord, 0xBEEF);
  EXPECT_EQ(info.MiscNumber, 0x123456);
  EXPECT_EQ(info.ADCount, 16);
  EXPECT_EQ(info.ADType, 2);
  EXPECT_EQ(info.ADParameter, 0x0190);
  EXPECT_EQ(info.DACount, 4);
  EXPECT_EQ(info.DAType, 1);
  EXPECT_EQ(info.DAParameter, 0x0010);
  EXPECT_EQ(info.TTLCount, 24);
  EXPECT_EQ(info.TTLType, 3);
  EXPECT_EQ(info.TTLParameter, 0x1234);
  EXPECT_EQ(info.CounterCountA, 3);
  EXPECT_EQ(info.CounterTypeA, 4);
  EXPECT_EQ(info.CounterParameterA, 5);
  EXPECT_EQ(info.CounterCountB, 2);
  EXPECT_EQ(info.CounterTypeB, 5);
  EXPECT_EQ(info.CounterParameterB, 6);
  EXPECT_EQ(info.ExtraCount, 7);
  EXPECT_EQ(info.ExtraType, 6);
  EXPECT_EQ(info.ExtraParameter, 0xFFFE);
  EXPECT_EQ(info.DACalibration[0][0], 0x0180);
  EXPECT_EQ(info.DACalibration[3][3], 0x0333);
  // The element before the marker must still be zero. A read that starts too late or takes too
  // many bytes would pull part of the marker in. The check of ValueTable[1022] below does the same
  // for the table.
  EXPECT_EQ(info.DACalibration[3][2], 0);
  EXPECT_EQ(info.ADPotentiometers[1][2], 0x007F);
  EXPECT_EQ(info.ExtraNumbers[15], 0x0F0E0D);
  EXPECT_EQ(info.TableParameter, 1024);
  EXPECT_EQ(info.ValueTable[0], 0xFFFFFE);
  EXPECT_EQ(info.ValueTable[1023], 42);
  EXPECT_EQ(info.ValueTable[1022], 0);
}

TEST(FlashLayout, RawAreasAreCopiedWhole) {
  TBoardInfoBlock b = ZeroBlock();
  // Neighbouring bytes differ by 7, and because 7 is odd the pattern repeats only after 256 bytes.
  // An area copied from a few bytes too early or too late therefore cannot match.
  for (size_t i = 0; i < BoardInfoSize; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  const TBoardInfo info = Decode(b);
  auto matches = [&](const uint8_t* area, size_t size, size_t at) {
    return std::equal(area, area + size, b.begin() + static_cast<std::ptrdiff_t>(at));
  };
  // Sizes and offsets are literal here as well. The areas join up: 350 + 34 = 384, 384 + 128 =
  // 512, and 512 + 3072 = 0xE00, where the calibration numbers begin.
  EXPECT_TRUE(matches(info.RawArea1.data(), 34, 350));
  EXPECT_TRUE(matches(info.RawArea2.data(), 128, 384));
  EXPECT_TRUE(matches(info.RawArea3.data(), 3072, 512));
  EXPECT_TRUE(matches(info.RawArea4.data(), 166, 0xF50));
  EXPECT_TRUE(matches(info.SoftwareExtensions.data(), 10, 330));
  EXPECT_TRUE(matches(info.HardwareExtensions.data(), 10, 340));
}

TEST(FlashLayout, CalibrationByteIsTheLowByteOfItsNumber) {
  // What a single calibration byte write changes, as the decoder sees it.
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) {
      TBoardInfoBlock b = ZeroBlock();
      // The numbers are stored high byte first, so the low byte is the second of the two. For i =
      // 1 and j = 2 that is 0xE00 + 8 + 4 + 1 = 0xE0D. An offset pointing at the high byte would
      // decode as 0x5A00.
      b[B::DACalibrationByteOffset(i, j)] = 0x5A;
      b[B::ADPotentiometerByteOffset(i, j)] = 0xA5;
      const TBoardInfo info = Decode(b);
      for (size_t k = 0; k < 4; ++k) {
        for (size_t l = 0; l < 4; ++l) {
          // All 16 elements of both arrays are checked after each write, which shows that one byte
          // changes one number and leaves the rest at zero.
          const bool here = k == i && l == j;
          EXPECT_EQ(info.DACalibration[k][l], here ? 0x5A : 0);
          EXPECT_EQ(info.ADPotentiometers[k][l], here ? 0xA5 : 0);
        }
      }
    }
  }
}

TEST(FlashLayout, UnwrittenFlashDecodesToAllOnes) {
  TBoardInfoBlock b;
  b.fill(0xFF);
  const TBoardInfo info = Decode(b);
  // 0xFF is neither a NUL nor a blank, so the text runs to the full width of the field and
  // trimming removes nothing.
  EXPECT_EQ(info.ModelName, std::string(32, '\xFF'));
  EXPECT_EQ(info.Manufacturer, std::string(32, '\xFF'));
  EXPECT_EQ(info.SerialText, std::string(20, '\xFF'));
  EXPECT_EQ(info.DescriptorA.TextA, std::string(6, '\xFF'));
  EXPECT_EQ(info.RevisionGroups[1].Year, std::string(4, '\xFF'));
  // The year rule also applies to unwritten flash: the first two bytes are not a century, so 20 is
  // put in front of them. The revision year above keeps all four of its bytes.
  EXPECT_EQ(info.StampYear, "20\xFF\xFF");
  EXPECT_EQ(info.ADCount, 255);
  EXPECT_EQ(info.CounterTypeB, 255);
  EXPECT_EQ(info.ADParameter, 65535);
  EXPECT_EQ(info.DACalibration[2][1], 65535);
  EXPECT_EQ(info.MiscNumber, 16777215);
  // Three FF bytes give 16777215 and not -1, because 24-bit numbers are not sign-extended.
  EXPECT_EQ(info.DescriptorA.Numbers[0], 16777215);
  EXPECT_EQ(info.ValueTable[1023], 16777215);
  EXPECT_EQ(HardwareExtensionMask(info), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------- packing

TEST(FlashPacking, KeepsTheLowByteOfEachWord) {
  std::vector<int32_t> words(BoardInfoSize);
  // Each word carries its index in the low byte and other bits above it. Word 2 is 0xABCD02 and
  // must pack to 0x02.
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<int32_t>(0xABCD00 + (i & 0xFF));
  words[0] = -1;           // a sign-extended word
  words[1] = 0x7FFFFF41;   // high bits set
  TBoardInfoBlock b{};
  // An assertion that stops the test is used because the byte checks below mean nothing if packing
  // was refused.
  ASSERT_TRUE(PackFlashBytes(words, b));
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0x41);
  EXPECT_EQ(b[2], 0x02);
  EXPECT_EQ(b[BoardInfoSize - 1], static_cast<uint8_t>((BoardInfoSize - 1) & 0xFF));

  // Unsigned words are accepted too. The block still holds the bytes of the first call, so a byte
  // that was not rewritten would show up as something other than 0x12.
  std::vector<uint32_t> unsignedWords(BoardInfoSize, 0xFFFFFF12u);
  ASSERT_TRUE(PackFlashBytes(unsignedWords, b));
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0x12; }));
}

TEST(FlashPacking, TooFewWordsLeaveTheBlockAlone) {
  // One word short is enough to be refused. The length has to be checked before the first byte is
  // stored, or part of the block would already hold 0x41.
  const std::vector<int32_t> words(BoardInfoSize - 1, 0x41);
  TBoardInfoBlock b;
  b.fill(0x77);
  EXPECT_FALSE(PackFlashBytes(words, b));
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0x77; }));
}

// ---------------------------------------------------------------- any input

TEST(FlashDecoderInput, ShortInputDecodesAsZeroFilled) {
  // Exactly sized heap buffers, so that a read past the end shows under the
  // address sanitizer.
  for (size_t length : {size_t{0}, size_t{1}, size_t{133}, size_t{200}, BoardInfoSize - 1}) {
    SCOPED_TRACE(length);
    // For length 0 the buffer still gets one byte, so the decoder sees a valid pointer with no
    // length. The null pointer is a separate case at the end of the test.
    auto bytes = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
    std::fill_n(bytes.get(), length, uint8_t{0xFF});
    TBoardInfo info;
    ASSERT_TRUE(DecodeBoardInfo(bytes.get(), length, info));

    // The expected record comes from a full block with the same bytes in front and zeros behind,
    // so cut-off fields must come out exactly as if the missing bytes had been stored as zero.
    TBoardInfoBlock expected{};
    std::fill_n(expected.begin(), length, uint8_t{0xFF});
    EXPECT_EQ(info, Decode(expected));
  }
  // A model name cut by the end of the input: what arrived is the text.
  {
    // The input stops right after the eight letters, with no NUL among them. The zeros assumed
    // behind the end are what finish the name.
    std::vector<uint8_t> bytes(B::ModelNameOffset + 8, 0);
    std::memcpy(bytes.data() + B::ModelNameOffset, "vexaPCI/", 8);
    TBoardInfo info;
    ASSERT_TRUE(DecodeBoardInfo(bytes.data(), bytes.size(), info));
    EXPECT_EQ(info.ModelName, "vexaPCI/");
    EXPECT_EQ(info.Manufacturer, "");
  }
  // No bytes at all, whatever the length says.
  TBoardInfo info;
  // A null pointer still counts as a successful decode, and the length of 500 is ignored. The
  // record equals that of an all-zero block.
  EXPECT_TRUE(DecodeBoardInfo(nullptr, 500, info));
  EXPECT_EQ(info, Decode(ZeroBlock()));
}

TEST(FlashDecoderInput, LongInputIgnoresTheRest) {
  std::vector<uint8_t> bytes(BoardInfoSize + 100, 0xEE);
  TBoardInfoBlock exact;
  exact.fill(0xEE);
  TBoardInfo info;
  // Input that is too long is accepted, not refused, and must give the same record as its first
  // BoardInfoSize bytes alone.
  ASSERT_TRUE(DecodeBoardInfo(bytes.data(), bytes.size(), info));
  EXPECT_EQ(info, Decode(exact));
}

TEST(FlashDecoderInput, EveryFieldIsRewritten) {
  // A record filled from one board and decoded again from another keeps
  // nothing of the first.
  TBoardInfo info = Decode(sim::BuildBoardInfoBlock(sim::TypicalFlashProfile()));
  // Makes sure the record really is filled before the second decode. With an empty record the
  // comparison below would prove nothing.
  ASSERT_EQ(info.ModelName, "vexaPCI/16/20");
  ASSERT_TRUE(DecodeBoardInfo(ZeroBlock(), info));
  // A default-made record must equal the decode of a zero block in every field but the stamp year,
  // so the defaults of TBoardInfo have to be zero and empty.
  TBoardInfo fresh;
  fresh.StampYear = "20";  // the year rule gives every empty stamp year its century
  EXPECT_EQ(info, fresh);
}

// ---------------------------------------------------------------- round trip

// Every field of the record against the profile it was built from.
void ExpectRecordOfProfile(const TBoardInfo& info, const sim::FlashProfile& p) {
  for (size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(info.RevisionGroups[g].Code1, p.Revisions[g].Code1);
    EXPECT_EQ(info.RevisionGroups[g].Code2, p.Revisions[g].Code2);
    EXPECT_EQ(info.RevisionGroups[g].Code3, p.Revisions[g].Code3);
    EXPECT_EQ(info.RevisionGroups[g].Day, p.Revisions[g].Day);
    EXPECT_EQ(info.RevisionGroups[g].Month, p.Revisions[g].Month);
    EXPECT_EQ(info.RevisionGroups[g].Year, p.Revisions[g].Year);
  }
  auto descriptor = [](const TDescriptorGroup& d, const sim::FlashDescriptor& f) {
    EXPECT_EQ(d.TextA, f.TextA);
    EXPECT_EQ(d.ByteA, f.ByteA);
    EXPECT_EQ(d.TextB, f.TextB);
    EXPECT_EQ(d.ByteB, f.ByteB);
    // The profile's numbers are cast to the signed type of the record. Values of up to 24 bits
    // keep their value in that cast.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(d.Numbers[i], static_cast<int32_t>(f.Numbers[i]));
  };
  descriptor(info.DescriptorA, p.DescriptorA);
  descriptor(info.DescriptorB, p.DescriptorB);
  EXPECT_EQ(info.MiscByte, p.MiscByte);
  EXPECT_EQ(info.MiscWord, p.MiscWord);
  EXPECT_EQ(info.MiscNumber, static_cast<int32_t>(p.MiscNumber));
  auto resource = [](uint8_t count, uint8_t type, uint16_t parameter, const sim::FlashResource& r) {
    EXPECT_EQ(count, r.Count);
    EXPECT_EQ(type, r.Type);
    EXPECT_EQ(parameter, r.Parameter);
  };
  resource(info.ADCount, info.ADType, info.ADParameter, p.AD);
  resource(info.DACount, info.DAType, info.DAParameter, p.DA);
  resource(info.TTLCount, info.TTLType, info.TTLParameter, p.TTL);
  resource(info.CounterCountA, info.CounterTypeA, info.CounterParameterA, p.CounterA);
  resource(info.CounterCountB, info.CounterTypeB, info.CounterParameterB, p.CounterB);
  resource(info.ExtraCount, info.ExtraType, info.ExtraParameter, p.Extra);
  // Blanks at the end of the profile's model name do not survive decoding, so the expected name is
  // trimmed as well. The other texts are compared as they are.
  EXPECT_EQ(info.ModelName, TrimTrailingBlanks(p.ModelName));
  EXPECT_EQ(info.Manufacturer, p.Manufacturer);
  EXPECT_EQ(info.Distributor, p.Distributor);
  EXPECT_EQ(info.CardName, p.CardName);
  EXPECT_EQ(info.SerialText, p.SerialText);
  EXPECT_EQ(info.CustomerName, p.CustomerName);
  EXPECT_EQ(info.StampText, p.StampText);
  EXPECT_EQ(info.StampDay, p.StampDay);
  EXPECT_EQ(info.StampMonth, p.StampMonth);
  // The stamp year is not compared in this function, because the year rule can make it differ from
  // the profile: a stored 98 comes back as 1998.
  EXPECT_EQ(SoftwareExtensionMask(info), p.SoftwareExtensionMask);
  EXPECT_EQ(HardwareExtensionMask(info), p.HardwareExtensionMask);
  // The mask takes the first four of the ten stored bytes, so the tail is compared from index 4
  // on.
  EXPECT_TRUE(std::equal(p.SoftwareExtensionTail.begin(), p.SoftwareExtensionTail.end(),
                         info.SoftwareExtensions.begin() + 4));
  EXPECT_TRUE(std::equal(p.HardwareExtensionTail.begin(), p.HardwareExtensionTail.end(),
                         info.HardwareExtensions.begin() + 4));
  EXPECT_EQ(info.RawArea1, p.RawArea1);
  EXPECT_EQ(info.RawArea2, p.RawArea2);
  EXPECT_EQ(info.RawArea3, p.RawArea3);
  EXPECT_EQ(info.RawArea4, p.RawArea4);
  EXPECT_EQ(info.DACalibration, p.DACalibration);
  EXPECT_EQ(info.ADPotentiometers, p.ADPotentiometers);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(info.ExtraNumbers[i], static_cast<int32_t>(p.ExtraNumbers[i]));
  EXPECT_EQ(info.TableParameter, static_cast<int32_t>(p.TableParameter));
  // Stops at the first wrong entry. A table shifted by one byte would otherwise report up to 1024
  // failures.
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(info.ValueTable[i], static_cast<int32_t>(p.ValueTable[i])) << i;
}

TEST(FlashRoundTrip, TypicalProfileReadsBack) {
  const sim::FlashProfile p = sim::TypicalFlashProfile();
  const TBoardInfo info = Decode(sim::BuildBoardInfoBlock(p));
  ExpectRecordOfProfile(info, p);
  EXPECT_EQ(info.StampYear, p.StampYear);
}

TEST(FlashRoundTrip, EveryFieldDistinctReadsBack) {
  // Each field holds values unlike its neighbours', full widths and high
  // bytes included, so a field written or read one byte off shows.
  sim::FlashProfile p;
  uint32_t n = 0x800001;
  // Each call replaces n with the next value, cut to 24 bits, so the seed itself is not handed
  // out. The first result is 0xB7A9EA. The start is fixed, so every run uses the same numbers and
  // a failure can be repeated.
  auto next24 = [&] { return (n = (n * 2654435761u + 12345u) & 0xFFFFFF); };
  for (size_t g = 0; g < 3; ++g) {
    // Gives each group its own range of code bytes. For g = 1 the codes are 20 21, 22 23 and 24
    // 25, with day "21", month "11" and year "2011".
    auto c = static_cast<uint8_t>(0x10 * (g + 1));
    p.Revisions[g] = {{c, uint8_t(c + 1)}, {uint8_t(c + 2), uint8_t(c + 3)}, {uint8_t(c + 4), uint8_t(c + 5)},
                      std::string(1, char('1' + g)) + "1", "1" + std::to_string(g), "20" + std::to_string(10 + g)};
  }
  p.DescriptorA = {"ABCDEF", 0xA1, "WXYZ", 0xA2, {}};
  // These texts are shorter than those of DescriptorA, which covers padded fields as well as
  // longer ones. The numbers stay empty here and are filled by the loops below.
  p.DescriptorB = {"uvw", 0xB1, "pq", 0xB2, {}};
  for (auto& v : p.DescriptorA.Numbers) v = next24();
  for (auto& v : p.DescriptorB.Numbers) v = next24();
  p.MiscByte = 0xC3;
  p.MiscWord = 0xC4C5;
  p.MiscNumber = next24();
  p.AD = {32, 3, 0xD1D2};
  p.DA = {8, 1, 0xD3D4};
  p.TTL = {40, 2, 0xD5D6};
  p.CounterA = {5, 4, 0xD7D8};
  p.CounterB = {4, 5, 0xD9DA};
  p.Extra = {255, 255, 0xFFFF};
  // The three trailing blanks must be gone after decoding, while the leading blanks of CardName
  // and the trailing one of CustomerName must stay.
  p.ModelName = "vexaPCI/HS/16/20   ";
  p.Manufacturer = std::string(32, 'm');
  p.Distributor = "Vertrieb \xC4\xD6\xDC";
  p.CardName = "  Karte";
  p.SerialText = std::string(20, '7');
  // 31 letters and a blank fill the 32-byte field completely, so the blank is the last stored byte
  // and no NUL follows it.
  p.CustomerName = std::string(31, 'k') + " ";
  p.StampText = std::string(10, 's');
  p.StampDay = "31";
  p.StampMonth = "12";
  p.StampYear = "1997";
  p.SoftwareExtensionMask = 0x80000801;
  p.SoftwareExtensionTail = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6};
  p.HardwareExtensionMask = 0x00048100;
  p.HardwareExtensionTail = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6};
  // Each raw area gets its own pattern: rising from 1, rising from 0x80, steps of 13, and falling
  // from 0xFF. A mix-up of two areas or a shift within one would show.
  for (size_t i = 0; i < p.RawArea1.size(); ++i) p.RawArea1[i] = uint8_t(i + 1);
  for (size_t i = 0; i < p.RawArea2.size(); ++i) p.RawArea2[i] = uint8_t(0x80 + i);
  for (size_t i = 0; i < p.RawArea3.size(); ++i) p.RawArea3[i] = uint8_t(i * 13);
  for (size_t i = 0; i < p.RawArea4.size(); ++i) p.RawArea4[i] = uint8_t(0xFF - i);
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) {
      // The high byte carries the row and the low byte the column, on a different base for each
      // array. Element [2][3] is 0x8203 here and 0x4203 in the other, so swapped indexes, bytes or
      // arrays all show.
      p.DACalibration[i][j] = uint16_t(0x8000 + 0x100 * i + j);
      p.ADPotentiometers[i][j] = uint16_t(0x4000 + 0x100 * i + j);
    }
  }
  for (auto& v : p.ExtraNumbers) v = next24();
  // The largest 24-bit value must come back as 16777215 and not as a negative number.
  p.TableParameter = 0xFFFFFF;
  for (auto& v : p.ValueTable) v = next24();

  // The block is kept in a variable because it is used twice: decoded as a whole, then examined
  // for the bytes in the gaps, which the decoded record does not show.
  const sim::BoardInfoBytes block = sim::BuildBoardInfoBlock(p);
  ExpectRecordOfProfile(Decode(block), p);

  // The bytes that hold no field keep the profile's unused byte.
  for (size_t at : {size_t{0xE20}, size_t{0xE8F}, size_t{0xEB0}, size_t{0xF1F}, size_t{0xFF6}, size_t{0xFFF},
                    size_t{0x1C03}, size_t{0x1C05}})
    EXPECT_EQ(block[at], 0xFF) << at;
}

TEST(FlashRoundTrip, StoredTwoDigitYearGetsItsCentury) {
  sim::FlashProfile p = sim::TypicalFlashProfile();
  // The profile's year is stored with just its two digits, and the century is added on decoding.
  // This takes the rule through the whole path from profile to record.
  p.StampYear = "98";
  EXPECT_EQ(Decode(sim::BuildBoardInfoBlock(p)).StampYear, "1998");
  p.StampYear = "05";
  EXPECT_EQ(Decode(sim::BuildBoardInfoBlock(p)).StampYear, "2005");
}

TEST(FlashRoundTrip, LongTextsAreCutAtTheirField) {
  sim::FlashProfile p = sim::TypicalFlashProfile();
  // 25 letters go into a 20-byte field, and the name below puts 40 into 32 bytes. Without the cut
  // when the block is built, the surplus would overwrite whatever is stored next.
  p.SerialText = std::string(25, 'S');
  p.CustomerName = std::string(40, 'K');
  const TBoardInfo info = Decode(sim::BuildBoardInfoBlock(p));
  EXPECT_EQ(info.SerialText, std::string(20, 'S'));
  EXPECT_EQ(info.CustomerName, std::string(32, 'K'));
  EXPECT_EQ(info.StampText, p.StampText);  // the neighbour is untouched
}

TEST(FlashRoundTrip, UnwrittenBlockIsAllOnes) {
  const sim::BoardInfoBytes b = sim::UnwrittenBoardInfoBlock();
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0xFF; }));
  // The simulator has its own constants for the size and word address of the block. They must
  // equal those of the decoder's side, or the two would disagree about where the block lies and
  // how long it is.
  EXPECT_EQ(sim::kBoardInfoSize, BoardInfoSize);
  EXPECT_EQ(sim::kBoardInfoWordAddress, BoardInfoWordAddress);
}

}  // namespace
