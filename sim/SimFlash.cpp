/*
 * Turns a board profile into the byte image of the information block. BuildBoardInfoBlock fills
 * the whole array with the filler byte, then a small writer puts each profile field at its fixed
 * offset in the field's own byte order. TypicalFlashProfile supplies a ready description that
 * callers copy and adjust before building, and UnwrittenBoardInfoBlock bypasses profiles
 * altogether.
 */
#include "sim/SimFlash.h"

#include <algorithm>

namespace sim {

namespace {

// Field offsets of the block.
constexpr size_t kRevisionGroups = 0, kRevisionGroupSize = 14;
// Fields up to the end of the D/A trims abut, so widening one overwrites its neighbour. A
// descriptor takes 12 + 6 x 3 = 30 bytes: A covers 42 to 71, B starts at 72 and ends just before
// the byte at 102.
constexpr size_t kDescriptorA = kBlockDescriptorA, kDescriptorB = 72;
constexpr size_t kMiscByte = 102, kMiscWord = 103, kMiscNumber = 105;
constexpr size_t kAD = kBlockAD, kDA = 112, kTTL = 116, kCounterA = 120, kCounterB = 124, kExtra = 128;
constexpr size_t kModelName = 132, kManufacturer = 164, kDistributor = 196, kCardName = 228;
constexpr size_t kSerialText = 260, kCustomerName = 280;
constexpr size_t kStampText = 312, kStampDay = 322, kStampMonth = 324, kStampYear = 326;
constexpr size_t kSoftwareExtensions = 330, kHardwareExtensions = kBlockHardwareExtensions;
constexpr size_t kRawArea1 = 350, kRawArea2 = 384, kRawArea3 = 512;
constexpr size_t kDACalibration = kBlockDACalibration, kADPotentiometers = kBlockADPotentiometers;
constexpr size_t kExtraNumbers = 0xF20, kRawArea4 = 0xF50;
// The table's 1024 entries of 3 bytes run from 4099 to 7170, leaving the last three of the 7174
// bytes as filler.
constexpr size_t kTableParameter = 0x1000, kValueTable = 0x1003;

// Holds a reference to the caller's block and does not check offsets, so the offset constants must
// keep each field inside the array.
class Writer {
 public:
  explicit Writer(BoardInfoBytes& block) : b_(block) {}

  void Byte(size_t at, uint8_t v) { b_[at] = v; }
  void BE16(size_t at, uint16_t v) {
    b_[at] = static_cast<uint8_t>(v >> 8);
    b_[at + 1] = static_cast<uint8_t>(v);
  }
  void BE24(size_t at, uint32_t v) {
    b_[at] = static_cast<uint8_t>(v >> 16);
    b_[at + 1] = static_cast<uint8_t>(v >> 8);
    b_[at + 2] = static_cast<uint8_t>(v);
  }
  // A mask of 0x00040000 becomes 00 00 04 00: bit 18 lands in the third byte as bit 2, the bit
  // IsTwoSlot tests in the hardware mask.
  void LE32(size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // The text's bytes, NUL-padded to the width, cut at the width.
  void Text(size_t at, size_t width, const std::string& text) {
    // The full width is written even for a short or empty text, so no filler byte shows behind it.
    // A text that fills its field has no closing NUL.
    for (size_t i = 0; i < width; ++i)
      b_[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{0};
  }
  template <size_t N>
  void Bytes(size_t at, const std::array<uint8_t, N>& bytes) {
    std::copy(bytes.begin(), bytes.end(), b_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  void Revision(size_t at, const FlashRevision& r) {
    Bytes(at, r.Code1);
    Bytes(at + 2, r.Code2);
    Bytes(at + 4, r.Code3);
    Text(at + 6, 2, r.Day);
    Text(at + 8, 2, r.Month);
    Text(at + 10, 4, r.Year);
  }
  void Descriptor(size_t at, const FlashDescriptor& d) {
    Text(at, 6, d.TextA);
    Byte(at + 6, d.ByteA);
    Text(at + 7, 4, d.TextB);
    Byte(at + 11, d.ByteB);
    for (size_t i = 0; i < d.Numbers.size(); ++i) BE24(at + kDescriptorNumbers + 3 * i, d.Numbers[i]);
  }
  // A group is four bytes: {16, 2, 0x0190} is stored as 10 02 01 90.
  void Resource(size_t at, const FlashResource& r) {
    Byte(at, r.Count);
    Byte(at + kResourceType, r.Type);
    BE16(at + 2, r.Parameter);
  }

 private:
  BoardInfoBytes& b_;
};

}  // namespace

BoardInfoBytes BuildBoardInfoBlock(const FlashProfile& p) {
  BoardInfoBytes block;
  // This has to come first, since it would erase fields already written. The gaps between fields,
  // such as 0xE20 to 0xE8F, keep this value.
  block.fill(p.UnusedByte);
  Writer w(block);

  for (size_t g = 0; g < p.Revisions.size(); ++g) w.Revision(kRevisionGroups + g * kRevisionGroupSize, p.Revisions[g]);
  w.Descriptor(kDescriptorA, p.DescriptorA);
  w.Descriptor(kDescriptorB, p.DescriptorB);
  w.Byte(kMiscByte, p.MiscByte);
  w.BE16(kMiscWord, p.MiscWord);
  w.BE24(kMiscNumber, p.MiscNumber);

  w.Resource(kAD, p.AD);
  w.Resource(kDA, p.DA);
  w.Resource(kTTL, p.TTL);
  w.Resource(kCounterA, p.CounterA);
  w.Resource(kCounterB, p.CounterB);
  w.Resource(kExtra, p.Extra);

  w.Text(kModelName, 32, p.ModelName);
  w.Text(kManufacturer, 32, p.Manufacturer);
  w.Text(kDistributor, 32, p.Distributor);
  w.Text(kCardName, 32, p.CardName);
  w.Text(kSerialText, 20, p.SerialText);
  w.Text(kCustomerName, 32, p.CustomerName);
  w.Text(kStampText, 10, p.StampText);
  w.Text(kStampDay, 2, p.StampDay);
  w.Text(kStampMonth, 2, p.StampMonth);
  w.Text(kStampYear, 4, p.StampYear);

  w.LE32(kSoftwareExtensions, p.SoftwareExtensionMask);
  w.Bytes(kSoftwareExtensions + 4, p.SoftwareExtensionTail);
  w.LE32(kHardwareExtensions, p.HardwareExtensionMask);
  w.Bytes(kHardwareExtensions + 4, p.HardwareExtensionTail);

  w.Bytes(kRawArea1, p.RawArea1);
  w.Bytes(kRawArea2, p.RawArea2);
  w.Bytes(kRawArea3, p.RawArea3);

  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) {
      // Each converter or unit takes 8 bytes: i = 2, j = 1 gives 0xE00 + 16 + 2 = 0xE12 here and
      // 0xEA2 below.
      w.BE16(kDACalibration + 8 * i + 2 * j, p.DACalibration[i][j]);
      w.BE16(kADPotentiometers + 8 * i + 2 * j, p.ADPotentiometers[i][j]);
    }
  }
  for (size_t i = 0; i < p.ExtraNumbers.size(); ++i) w.BE24(kExtraNumbers + 3 * i, p.ExtraNumbers[i]);
  w.Bytes(kRawArea4, p.RawArea4);
  w.BE24(kTableParameter, p.TableParameter);
  for (size_t i = 0; i < p.ValueTable.size(); ++i) w.BE24(kValueTable + 3 * i, p.ValueTable[i]);
  return block;
}

BoardInfoBytes UnwrittenBoardInfoBlock() {
  BoardInfoBytes block;
  // With all bits set, a profile carrying this block counts as two-slot in IsTwoSlot.
  block.fill(0xFF);
  return block;
}

FlashProfile TypicalFlashProfile() {
  // Members not set below are still written as zeros; just the bytes outside the fields get
  // UnusedByte.
  FlashProfile p;
  for (FlashRevision& r : p.Revisions) {
    r.Day = "15";
    r.Month = "03";
    r.Year = "2014";
  }
  p.Revisions[0].Code1 = {0x01, 0x00};
  p.Revisions[0].Code2 = {0x03, 0x01};
  p.Revisions[0].Code3 = {0x02, 0x01};  // hardware revision 0x12
  p.Revisions[1].Code1 = {0x01, 0x00};
  p.Revisions[2].Code1 = {0x01, 0x00};

  // The first number, 0x020000, lies above the 0x10000 limit, so it does not clear
  // KeepSetupCommands.
  p.DescriptorA = {"DSP301", 1, "V2.1", 0, {0x020000, 0, 0, 0, 0, 0}};
  p.DescriptorB = {"HI32", 0, "PCI", 0, {}};

  p.AD = {16, 2, 0x0190};
  p.DA = {4, 2, 0x0010};
  p.TTL = {24, 1, 0};
  p.CounterA = {3, 1, 0};
  p.CounterB = {2, 1, 0};
  p.Extra = {0, 0, 0};

  p.ModelName = "vexaPCI/16/20";
  p.Manufacturer = "Quorvane GmbH";
  p.Distributor = "Quorvane GmbH";
  p.CardName = "vexaPCI/16/20";
  p.SerialText = "2014-W11-0042-1-03";
  p.CustomerName = "";
  p.StampText = "QC-PASS";
  p.StampDay = "17";
  p.StampMonth = "03";
  p.StampYear = "2014";

  for (auto& converter : p.DACalibration) converter = {0x0080, 0x0080, 0x0080, 0x0080};
  for (auto& unit : p.ADPotentiometers) unit = {127, 10, 137, 13};

  p.TableParameter = 1024;
  // The last entry is 1023 x 0x4000 = 0xFFC000, which still fits 24 bits; a steeper step could
  // lose its top bits in BE24.
  for (size_t i = 0; i < p.ValueTable.size(); ++i) p.ValueTable[i] = static_cast<uint32_t>(i * 0x4000);
  return p;
}

}  // namespace sim
