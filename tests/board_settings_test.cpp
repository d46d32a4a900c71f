// Per-board settings records, the flash caches, the board table guard and the
// board object's start state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>

#include "tests/support/BoardFixture.h"
#include "board/FlashCache.h"
#include "board/SETTINGS.h"

namespace {

// The record's layout is shared by every layer: fields in this order, with
// these widths.
static_assert(std::is_same_v<decltype(TBoardSettings::BoardClass), uint8_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::BoardClock), uint32_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::KeepSetupCommands), uint8_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::EmulateCommands), uint8_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::FirmwareVersion), uint32_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::HardwareId), uint32_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::ModelCode), uint32_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::AnalogExtensionId), uint32_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::DigitalExtensionId), uint32_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::TwoSlot), uint8_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::EOCDelaySupport), uint8_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::SampleRate), double>);
static_assert(std::is_same_v<decltype(TBoardSettings::EntriesPerScan), int32_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::SecondSlotEntries), int32_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::ResolutionOption), uint8_t>);
static_assert(std::is_same_v<decltype(TBoardSettings::BankCounts), int32_t[4]>);
static_assert(std::is_same_v<decltype(TFlashCache::Valid), int32_t>);
static_assert(std::is_same_v<decltype(TFlashCache::Words), int32_t[65537]>);
// Settings exist for 16 boards, while the caches and the adapter table have a 17th entry. Index 16
// lies inside those two arrays but is not a board, so their size is no bound for a board number.
static_assert(std::extent_v<decltype(BoardSettings)> == 16);
static_assert(std::extent_v<decltype(FlashCaches)> == 17);
static_assert(std::extent_v<decltype(AdapterTable)> == 17);

// Compares neighbouring offsets, which catches two fields trading places; the padding between them
// is free to vary.
TEST(BoardSettingsLayout, FieldsInDeclaredOrder) {
  const size_t offsets[] = {
      offsetof(TBoardSettings, BoardClass),        offsetof(TBoardSettings, BoardClock),
      offsetof(TBoardSettings, KeepSetupCommands), offsetof(TBoardSettings, EmulateCommands),
      offsetof(TBoardSettings, FirmwareVersion),   offsetof(TBoardSettings, HardwareId),
      offsetof(TBoardSettings, ModelCode),         offsetof(TBoardSettings, AnalogExtensionId),
      offsetof(TBoardSettings, DigitalExtensionId), offsetof(TBoardSettings, TwoSlot),
      offsetof(TBoardSettings, EOCDelaySupport),   offsetof(TBoardSettings, SampleRate),
      offsetof(TBoardSettings, EntriesPerScan),    offsetof(TBoardSettings, SecondSlotEntries),
      offsetof(TBoardSettings, ResolutionOption),  offsetof(TBoardSettings, BankCounts)};
  for (size_t i = 1; i < std::size(offsets); ++i) EXPECT_LT(offsets[i - 1], offsets[i]) << i;
}

// Compares field by field because the padding between one-byte and wider fields has no defined
// value, so memcmp could differ for equal records. A field added to TBoardSettings has to be added
// here too, or its changes go unseen.
bool SameFields(const TBoardSettings& a, const TBoardSettings& b) {
  return a.BoardClass == b.BoardClass && a.BoardClock == b.BoardClock &&
         a.KeepSetupCommands == b.KeepSetupCommands && a.EmulateCommands == b.EmulateCommands &&
         a.FirmwareVersion == b.FirmwareVersion && a.HardwareId == b.HardwareId &&
         a.ModelCode == b.ModelCode && a.AnalogExtensionId == b.AnalogExtensionId &&
         a.DigitalExtensionId == b.DigitalExtensionId && a.TwoSlot == b.TwoSlot &&
         a.EOCDelaySupport == b.EOCDelaySupport && a.SampleRate == b.SampleRate &&
         a.EntriesPerScan == b.EntriesPerScan && a.SecondSlotEntries == b.SecondSlotEntries &&
         a.ResolutionOption == b.ResolutionOption &&
         std::equal(std::begin(a.BankCounts), std::end(a.BankCounts), std::begin(b.BankCounts));
}

using BoardSettingsTest = BoardFixture;

// The start state is not the default state: BoardClock is 0 here and 40000000 after
// SetBoardSettingsDefaults.
TEST_F(BoardSettingsTest, StartStateIsAllZero) {
  const TBoardSettings zero{};
  for (const auto& s : BoardSettings) {
    EXPECT_TRUE(SameFields(s, zero));
  }
  EXPECT_TRUE(KernelDirectory.empty());
  for (const auto& cache : FlashCaches) EXPECT_EQ(cache.Valid, 0);
  for (const auto& slot : AdapterTable) EXPECT_EQ(slot, nullptr);
}

TEST_F(BoardSettingsTest, DefaultsReplaceEveryField) {
  // Index 15 is the last board. The fields set here get values other than their defaults, so the
  // checks below show that the call replaces them.
  TBoardSettings& s = BoardSettings[15];
  s.ModelCode = 42;
  s.EmulateCommands = 1;
  s.SampleRate = 1000.0;
  s.BankCounts[3] = 7;
  s.TwoSlot = 1;
  s.HardwareId = 194;

  EXPECT_EQ(SetBoardSettingsDefaults(15), 0);
  EXPECT_EQ(s.BoardClass, 0);
  EXPECT_EQ(s.BoardClock, 40000000u);
  EXPECT_EQ(s.KeepSetupCommands, 1);
  EXPECT_EQ(s.EmulateCommands, 0);
  EXPECT_EQ(s.FirmwareVersion, 0u);
  EXPECT_EQ(s.HardwareId, 1u);
  EXPECT_EQ(s.ModelCode, 0u);
  EXPECT_EQ(s.AnalogExtensionId, 0u);
  EXPECT_EQ(s.DigitalExtensionId, 0u);
  EXPECT_EQ(s.TwoSlot, 0);
  EXPECT_EQ(s.EOCDelaySupport, 1);
  EXPECT_EQ(s.SampleRate, 10.0);
  EXPECT_EQ(s.EntriesPerScan, 0);
  EXPECT_EQ(s.SecondSlotEntries, 0);
  EXPECT_EQ(s.ResolutionOption, 0);
  for (int32_t count : s.BankCounts) EXPECT_EQ(count, 0);
}

TEST_F(BoardSettingsTest, DefaultsRefuseBoardsAbove15) {
  const TBoardSettings before = BoardSettings[15];
  EXPECT_EQ(SetBoardSettingsDefaults(16), 6);
  // 0xFFFFFFFF is -1 in 32 bits: a negative board number must be refused too, before it serves as
  // an index.
  EXPECT_EQ(SetBoardSettingsDefaults(0xFFFFFFFF), 6);
  EXPECT_TRUE(SameFields(before, BoardSettings[15]));
}

TEST_F(BoardSettingsTest, ResetReturnsTablesToStartState) {
  SetBoardSettingsDefaults(3);
  KernelDirectory = "/opt/kx4/";
  FlashCaches[16].Valid = 1;
  // The last word of the last cache: a reset that stopped at entry 15 or at word 65535 would leave
  // it.
  FlashCaches[16].Words[65536] = 5;
  ResetBoardSettings();
  ResetFlashCaches();
  EXPECT_EQ(BoardSettings[3].BoardClock, 0u);
  EXPECT_TRUE(KernelDirectory.empty());
  EXPECT_EQ(FlashCaches[16].Valid, 0);
  EXPECT_EQ(FlashCaches[16].Words[65536], 0);
}

class BoardTableGuard : public BoardFixture {
 protected:
  // Two boards, so that entry 16 and the second adapter can open a device of their own beside
  // board 0.
  BoardTableGuard() : BoardFixture({Profile("standard"), Profile("standard")}) {}
};

// A board counts as open when its number is 0 to 15, its entry holds an object and that object has
// an open device. The steps below meet or break these conditions one at a time.
TEST_F(BoardTableGuard, IsBoardOpenNeedsAnOpenDeviceInRange) {
  EXPECT_FALSE(IsBoardOpen(0)) << "empty entry";
  AdapterTable[0] = std::make_unique<TDSP56301_PCIAdapter>();
  EXPECT_FALSE(IsBoardOpen(0)) << "object without an open device";
  OpenAdapter(0);
  EXPECT_TRUE(IsBoardOpen(0));

  // Entry 16 is never a board, whatever it holds.
  AdapterTable[16] = std::make_unique<TDSP56301_PCIAdapter>();
  // The device number passed to Open is independent of the table index. This entry holds a device
  // that really is open, so it is the range check that makes the answer false.
  ASSERT_EQ(AdapterTable[16]->Open(1), 0);
  EXPECT_FALSE(IsBoardOpen(16));
  // Numbers outside the array must be turned away before the table is indexed.
  for (int32_t board : {-1, 17, 1000, INT32_MIN}) EXPECT_FALSE(IsBoardOpen(board)) << board;

  // Close leaves the object in its entry; the answer follows the device handle.
  AdapterTable[0]->Close();
  EXPECT_FALSE(IsBoardOpen(0));
}

TEST_F(BoardTableGuard, NewObjectsAreClosedAndIndependent) {
  TDSP56301_PCIAdapter a;
  TDSP56301_PCIAdapter b;
  EXPECT_FALSE(a.IsHandleOpen());
  // A closed adapter holds 6 here, not 0, so code must ask IsHandleOpen instead of comparing the
  // handle with zero.
  EXPECT_EQ(a.DeviceHandle, 6);
  EXPECT_EQ(a.OpenCount, 0);
  EXPECT_EQ(a.Map.WindowBase, 0u);
  EXPECT_EQ(a.Map.HCTR, 0u);
  EXPECT_EQ(a.SoftwareLock, 0u);
  EXPECT_EQ(a.DriverVersion, 0u);
  EXPECT_EQ(a.TransferError, 0);
  EXPECT_EQ(a.LastHostCommand, 0);
  EXPECT_EQ(a.InterfaceGuid, platform::kBoardInterfaceClass);
  EXPECT_EQ(b.InterfaceGuid, a.InterfaceGuid);

  ASSERT_EQ(a.Open(0), 0);
  ASSERT_EQ(b.Open(1), 0);
  EXPECT_NE(a.Map.WindowBase, b.Map.WindowBase);
  // The registers lie at fixed offsets from the window. HTXR and HRXS share offset 0x1C, so the
  // address alone does not tell one from the other.
  EXPECT_EQ(a.Map.HCTR, a.Map.WindowBase + 0x10);
  EXPECT_EQ(a.Map.HSTR, a.Map.WindowBase + 0x14);
  EXPECT_EQ(a.Map.HCVR, a.Map.WindowBase + 0x18);
  EXPECT_EQ(a.Map.HTXR, a.Map.WindowBase + 0x1C);
  EXPECT_EQ(a.Map.HRXS, a.Map.WindowBase + 0x1C);
  a.Close();
  EXPECT_FALSE(a.IsHandleOpen());
  EXPECT_TRUE(b.IsHandleOpen());
  EXPECT_EQ(a.Map.WindowBase, 0u) << "the map is zeroed when the device closes";
}

}  // namespace
