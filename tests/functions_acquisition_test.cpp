// Block acquisition on simulated boards: the scan list and its bookkeeping,
// the sample clock and the conversion delay, the acquisition state machine
// and burst rules, the status, both block copies, and a whole automatic run
// whose values are checked against what the simulated inputs carry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/BoardFixture.h"
#include "board/SETTINGS.h"
#include "functions/CounterTimer.h"
#include "functions/DSPFunctions.h"
#include "platform/Registry.h"
#include "platform/UserNotice.h"
#include "sim/SimAcquisition.h"
#include "sim/SimCounters.h"
#include "sim/SimSignals.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kMainWindowFlags = 0x200000;  // ends AllSingle
constexpr int32_t kOptions = 0x800000;

// The half size follows from the buffer, 1024 giving 512. Tests that need a half that does not
// match, or other flags together with an odd buffer, fill a TADChannelRecord by hand.
TADChannelRecord Record(int32_t channelWord, int32_t flags = kMainWindowFlags, uint32_t buffer = 1024) {
  return {channelWord, flags, buffer, static_cast<int32_t>(buffer / 2), kOptions};
}

// Gain keeps its low two bits, moved to bits 5 and 6, and bit 7 marks unipolar. Gain 1 bipolar
// gives 0x20, gain 0 unipolar 0x80, gain 5 unipolar 0xA0, since 5 and 3 is 1.
int32_t RangeCode(int32_t gain, int32_t bipolar) { return ((gain & 3) << 5) | ((bipolar & 1) ? 0 : 0x80); }

// Gives each test an open board 0 with its kernel running, an empty scan list and a registry file
// of its own. Tests drive the host functions and then compare the host's bookkeeping with what the
// simulated board received. Derived fixtures change nothing but the board profile.
class AcquisitionTest : public BoardFixture {
 protected:
  // The process id and the test name make the file name unique, so tests running side by side do
  // not read each other's registry values.
  explicit AcquisitionTest(const std::vector<sim::BoardProfile>& profiles = {Profile("standard")})
      : BoardFixture(profiles),
        registryFile_(fs::temp_directory_path() /
                      ("kx4-acq-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".reg")),
        registry_(registryFile_.string()) {}
  // Removing a file that does not exist is no error, so tests that write no registry value pass
  // here too.
  ~AcquisitionTest() override { fs::remove(registryFile_); }

  // The assertions are fatal, and googletest skips the test body after a fatal failure in SetUp. A
  // test therefore does not run against a board that failed to open or has no kernel.
  void SetUp() override {
    BoardFixture::SetUp();
    KernelDirectory = std::string(KX4_SOURCE_DATA_DIR) + "/";
    ASSERT_EQ(OpenBoard(0), 1);
    ASSERT_EQ(IsKernelRunning(0), 1);
    // As the main window does at Start: the record's flags once more, now
    // that the board's identity is known.
    TBoardInfo info;
    ReadBoardInfo(0, info);
    ASSERT_TRUE(AD_Reset(0));
  }

  // Kernel() and Commands() show what arrived at the simulated board, List() and Settings() what
  // the host recorded for board 0. A count of Commands() taken before a call and compared after it
  // proves that nothing, or exactly one command, was sent.
  sim::SimAcquisition& Kernel() { return Sim().Acquisition(); }
  size_t Commands() { return Sim().CommandsTaken().size(); }
  TADScanList& List() { return ADScanLists[0]; }
  TBoardSettings& Settings() { return BoardSettings[0]; }

  // The value takes effect with the next add; the board need not be opened again.
  void SetMaxBuffer(int32_t value) {
    platform::Registry r;
    ASSERT_TRUE(r.OpenKey(platform::kProgramRegistryKey, true));
    ASSERT_TRUE(r.WriteInteger("MaxADBufferSize", value));
  }

  // The argument order differs from AD_AddChannel: here the exponent comes after gain and bipolar,
  // there before them. By default an entry is bipolar at gain 0 without oversampling, and its flag
  // ends AllSingle.
  bool Add(int32_t channelWord, int32_t gain = 0, int32_t bipolar = 1, int32_t exponent = 0,
           int32_t flags = kMainWindowFlags) {
    const TADChannelRecord r = Record(channelWord, flags);
    return AD_AddChannel(0, &r, exponent, gain, bipolar);
  }
  // The record carries the same flag as a first-bank add, but in the second bank it leaves
  // AllSingle alone.
  bool AddBank2(int32_t channelWord, int32_t gain = 0, int32_t bipolar = 1) {
    const TADChannelRecord r = Record(channelWord);
    return AD_AddChannelBank2(0, &r, 0, gain, bipolar);
  }

  // Starts sampling at Rate, lets Millis pass and fetches what is ready.
  std::vector<int32_t> RunAndFetch(double rate, uint32_t millis, int32_t valuesPerScan, int32_t& scans) {
    // EXPECT is used throughout because googletest's fatal assertions need a function that returns
    // void. The list must already hold an entry, or AD_Start refuses.
    EXPECT_TRUE(AD_SetSampleRate(0, rate, 1));
    EXPECT_EQ(ConfigMeasure(0), 0);
    EXPECT_TRUE(AD_Start(0));
    platform::Sleep(millis);
    const TADStatus status = AD_GetStatus(0);
    EXPECT_EQ(status.Valid, 1);
    scans = std::min(status.ScansAvailable, 2048);
    EXPECT_GT(scans, 1);
    // valuesPerScan does no more than size the buffer. With two-slot counters a caller passes the
    // words of a scan, 6 for instance, although the joined result holds 4 values per scan.
    std::vector<int32_t> buffer(static_cast<size_t>(std::max(scans, 0) * valuesPerScan), 0);
    // The count goes in by reference, so the caller's scans ends up as the number delivered, which
    // may be smaller than the number requested.
    AD_GetData(0, buffer.data(), scans);
    return buffer;
  }

  // Expected values are recomputed from the signal model at the simulated time of the scan, so
  // tests can compare codes exactly. Scans count from the start of the run, and inputs of the
  // second bank begin at 16.
  int32_t Input(int32_t channel, int32_t range, uint64_t scan) {
    return Sim().Signals().InputCode(channel, range, Kernel().ScanMicros(scan));
  }

  platform::ScopedUserNoticeRecorder notices;

 private:
  // Must stay declared before registry_, which is initialised from it; members are initialised in
  // the order of declaration.
  fs::path registryFile_;
  platform::ScopedRegistryPath registry_;
};

// The host recognises this profile as two-slot while reading the board information, so a counter
// entry takes two words of a scan here.
class TwoSlotBoard : public AcquisitionTest {
 protected:
  TwoSlotBoard() : AcquisitionTest({Profile("newgen")}) {}
};

// These boards have no conversion delay. Their register 242 carries a rate flag instead, and they
// switch to the software mode by themselves when a scan has many conversions.
class ClassOneBoard : public AcquisitionTest {
 protected:
  ClassOneBoard() : AcquisitionTest({Profile("velta8")}) {}
};

// A class-1 board with wide counters: its information block carries the
// wide-counter bit of the hardware extensions (bit 2 of the mask's third
// byte), which makes it a two-slot board for the host and for the board.
sim::BoardProfile WideCounterVelta() {
  // A copy, so that the shared profile keeps its information block for other tests.
  sim::BoardProfile p = *sim::FindProfile("velta8");
  p.InfoBlock[BoardInfoBlock::HardwareExtensionsOffset + 2] |= 0x04;
  return p;
}

class WideClassOneBoard : public AcquisitionTest {
 protected:
  WideClassOneBoard() : AcquisitionTest({WideCounterVelta()}) {}
};

// --- scan list ---------------------------------------------------------------

TEST_F(AcquisitionTest, AnAddSendsItsSevenWordsAndKeepsTheEntry) {
  // Gain 5 goes out as (5 and 3) shl 5; Bipolar 2 has bit 0 clear: unipolar.
  TADChannelRecord r{0x000005, 0, 2048, 777, kOptions};
  ASSERT_TRUE(AD_AddChannel(0, &r, 3, 5, 2));
  ASSERT_EQ(Kernel().Entries().size(), 1u);
  const sim::SimAcquisition::Entry& sent = Kernel().Entries()[0];
  EXPECT_EQ(sent.RangeCode, 0xA0);
  EXPECT_EQ(sent.ChannelWord, 5);
  EXPECT_EQ(sent.BufferSize, 2048);
  // 777 is not half of 2048: while the buffer is within the limit, the caller's half goes out
  // unchanged.
  EXPECT_EQ(sent.HalfBufferSize, 777);
  EXPECT_EQ(sent.OptionsWord, kOptions);
  EXPECT_EQ(sent.OversamplingExponent, 3);

  // The host keeps gain 5 and bipolar 2 exactly as passed. The reduction to the range code happens
  // just for the words sent.
  const TADScanEntry& kept = List().Entries[0];
  EXPECT_EQ(kept.Channel, 5);
  EXPECT_EQ(kept.Gain, 5);
  EXPECT_EQ(kept.Bipolar, 2);
  EXPECT_EQ(kept.EntryType, kEntryPlain);
  EXPECT_EQ(kept.OversamplingExponent, 3);
  EXPECT_EQ(List().EntryCount, 1);
  EXPECT_EQ(Settings().EntriesPerScan, 1);
  EXPECT_EQ(Settings().BankCounts[0], 1);
  EXPECT_EQ(MeasurementStates[0].State, kMeasurementConfigured);
  EXPECT_EQ(MeasurementStates[0].ChannelCount, 1);
}

TEST_F(AcquisitionTest, ConversionsPerScanCountTwoToTheExponent) {
  int32_t expected = 0;
  // The running sum goes 8, 9, 10, 12, 28. A negative exponent counts as one conversion, like
  // exponent 0.
  for (const auto& [exponent, conversions] : {std::pair{3, 8}, {0, 1}, {-2, 1}, {1, 2}, {4, 16}}) {
    ASSERT_TRUE(Add(1, 0, 1, exponent));
    expected += conversions;
    EXPECT_EQ(List().ConversionsPerScan, expected) << "exponent " << exponent;
  }
}

TEST_F(AcquisitionTest, BufferSizeIsLimitedByTheRegistryValue) {
  struct Case {
    uint32_t buffer;
    std::optional<int32_t> registry;
    int32_t sent, sentHalf;
  };
  // The order matters, because a registry value stays in force for the cases after it; the first
  // two need the default. When the limit cuts the buffer, the half is recomputed from the new
  // size: 1000 gives 500 and 1 gives 0. The size 0xFFFFFFFF must be compared as unsigned, since as
  // a signed number it would be -1 and pass below the limit.
  const Case cases[] = {
      {0xFFFFFFFF, std::nullopt, 32768, 16384},  // default limit
      {32768, std::nullopt, 32768, 7},            // equal: the caller's half stays
      {1024, 1000, 1000, 500},
      {1024, -5, 1, 0},                           // a negative limit counts as 1
  };
  for (const Case& c : cases) {
    if (c.registry) SetMaxBuffer(*c.registry);
    TADChannelRecord r{0, 0, c.buffer, 7, kOptions};
    ASSERT_TRUE(AD_AddChannel(0, &r, 0, 0, 1));
    EXPECT_EQ(Kernel().Entries().back().BufferSize, c.sent) << c.buffer;
    EXPECT_EQ(Kernel().Entries().back().HalfBufferSize, c.sentHalf) << c.buffer;
    EXPECT_EQ(r.BufferSize, c.buffer) << "the caller's record is not changed";
  }
}

TEST_F(AcquisitionTest, OnlyAFirstBankFlagEndsAllSingleUntilTheNextReset) {
  EXPECT_EQ(List().AllSingle, 1);
  ASSERT_TRUE(Add(0, 0, 1, 0, 0));
  EXPECT_EQ(List().AllSingle, 1);
  ASSERT_TRUE(AddBank2(0));  // carries 0x200000, second bank
  EXPECT_EQ(List().AllSingle, 1);
  ASSERT_TRUE(Add(1));
  EXPECT_EQ(List().AllSingle, 0);
  // Once cleared, AllSingle stays cleared: an add without the flag does not bring it back, a reset
  // does.
  ASSERT_TRUE(Add(2, 0, 1, 0, 0));
  EXPECT_EQ(List().AllSingle, 0);
  ASSERT_TRUE(AD_Reset(0));
  EXPECT_EQ(List().AllSingle, 1);
  EXPECT_EQ(List().SoftwareDivider, 256);
}

TEST_F(AcquisitionTest, RefusedAddsCountNothing) {
  // All three refusals must come before the exchange with the board, so the command count may not
  // move.
  const size_t before = Commands();
  EXPECT_FALSE(AD_AddChannel(0, nullptr, 0, 0, 1));
  EXPECT_FALSE(AD_AddChannelBank2(0, nullptr, 0, 0, 1));
  const TADChannelRecord r = Record(0);
  EXPECT_FALSE(AD_AddChannel(3, &r, 0, 0, 1)) << "board not open";
  EXPECT_EQ(Commands(), before);

  // The DSP falls silent: the add fails after its entry was written and
  // AllSingle cleared, and no count moves.
  Sim().Fault().StopAfterWords = 0;
  EXPECT_FALSE(Add(7));
  EXPECT_EQ(List().Entries[0].Channel, 7);
  EXPECT_EQ(List().AllSingle, 0);
  EXPECT_EQ(List().EntryCount, 0);
  EXPECT_EQ(Settings().EntriesPerScan, 0);
  EXPECT_EQ(Settings().BankCounts[0], 0);
  EXPECT_EQ(MeasurementStates[0].State, kMeasurementIdle);

  // -1 lifts the silence. EntryCount did not move on the failed add, so channel 7 is still in slot
  // 0 and is overwritten here.
  Sim().Fault().StopAfterWords = -1;
  ASSERT_TRUE(Add(9));
  EXPECT_EQ(List().Entries[0].Channel, 9) << "the next add takes the slot";
  EXPECT_EQ(List().EntryCount, 1);
}

TEST_F(AcquisitionTest, BankWordsRecordHowTheBanksWereMixed) {
  // A A B A B B
  ASSERT_TRUE(Add(0));
  ASSERT_TRUE(Add(1));
  ASSERT_TRUE(AddBank2(0));
  ASSERT_TRUE(Add(2));
  ASSERT_TRUE(AddBank2(1));
  ASSERT_TRUE(AddBank2(2));
  // The words hold run lengths, the first bank at indexes 0 and 2 and the second at 1 and 3. A A,
  // B, A, B B gives 2, 1, 1, 2, and their sum equals the 6 entries of a scan.
  const int32_t expected[4] = {2, 1, 1, 2};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), Settings().BankCounts));
  EXPECT_EQ(Settings().EntriesPerScan, 6);
}

TEST_F(AcquisitionTest, CounterEntriesOfAOneSlotBoard) {
  const size_t before = Commands();
  ASSERT_TRUE(Add(kChannelCounterBit | 3));
  EXPECT_EQ(Commands(), before + 1) << "sent once";
  EXPECT_EQ(Settings().EntriesPerScan, 1);
  EXPECT_EQ(Settings().SecondSlotEntries, 0);
  EXPECT_EQ(Settings().BankCounts[0], 1);
  EXPECT_EQ(List().ConversionsPerScan, 0) << "a counter takes no conversion";
  EXPECT_EQ(List().Entries[0].EntryType, kEntryCounter);
  EXPECT_EQ(List().Entries[0].SecondSlot, 0);

  // Bit 22 wins over bit 21; the second bank takes neither type.
  ASSERT_TRUE(Add(kChannelCounterBit | kChannelTypeOneBit | 4));
  EXPECT_EQ(List().Entries[1].EntryType, kEntryCounter);
  // Taken after the accepted adds, so the comparison below covers the two refused ones alone.
  const size_t sent = Commands();
  for (const int32_t type : {kChannelCounterBit, kChannelTypeOneBit}) {
    const TADChannelRecord r = Record(type | 1);
    EXPECT_FALSE(AD_AddChannelBank2(0, &r, 0, 0, 1));
  }
  EXPECT_EQ(Commands(), sent);
  EXPECT_EQ(Settings().EntriesPerScan, 2);
}

TEST_F(TwoSlotBoard, ACounterEntryTakesTwoSlots) {
  ASSERT_EQ(Settings().TwoSlot, 1);
  const size_t before = Commands();
  ASSERT_TRUE(Add(kChannelCounterBit | 1));
  EXPECT_EQ(Commands(), before + 2) << "the same words twice";
  ASSERT_EQ(Kernel().Entries().size(), 1u);
  EXPECT_TRUE(Kernel().Entries()[0].TwoSlots);
  EXPECT_EQ(List().Entries[0].SecondSlot, 1);
  // Bank counts are in words, so the entry adds 2. It is counted in SecondSlotEntries and not in
  // EntriesPerScan, which makes a scan EntriesPerScan plus twice SecondSlotEntries words long.
  EXPECT_EQ(Settings().BankCounts[0], 2);
  EXPECT_EQ(Settings().SecondSlotEntries, 1);
  EXPECT_EQ(Settings().EntriesPerScan, 0);
}

// Two-slot is what the board is, not what the words look like: a one-slot
// board that gets the same counter entry twice keeps two entries of one word.
TEST_F(AcquisitionTest, TheSameCounterEntryTwiceOnAOneSlotBoardIsTwoEntries) {
  ASSERT_EQ(Settings().TwoSlot, 0);
  ASSERT_EQ(CT_ConfigChannel(0, 0, 0, 0x123456, 0, 1, 0, 0, 0, 0, 0), 0);  // needs more than 16 bits
  ASSERT_TRUE(Add(kChannelCounterBit | 0));
  ASSERT_TRUE(Add(kChannelCounterBit | 0));
  ASSERT_EQ(Kernel().Entries().size(), 2u);
  EXPECT_FALSE(Kernel().Entries()[0].TwoSlots);
  int32_t scans = 0;
  // Two values per scan are expected, each the full counter value. Had the host joined the two
  // words as it does on a two-slot board, one column would have disappeared.
  const std::vector<int32_t> buffer = RunAndFetch(1000, 30, 2, scans);
  for (int32_t j = 0; j < scans; ++j) {
    const int32_t counter = static_cast<int32_t>(Sim().Counters().Value(0, Kernel().ScanMicros(static_cast<uint64_t>(j))));
    EXPECT_EQ(buffer[static_cast<size_t>(j) * 2], counter) << j;
    EXPECT_EQ(buffer[static_cast<size_t>(j) * 2 + 1], counter) << j;
  }
}

// A host that takes a two-slot board for a one-slot one sends its counter
// entries once: the board says so.
TEST_F(TwoSlotBoard, ACounterEntrySentOnceIsAProtocolViolation) {
  // Changes the host's belief alone; the simulated board is still the two-slot one from its
  // profile.
  Settings().TwoSlot = 0;
  ASSERT_TRUE(Add(kChannelCounterBit | 1));
  // The board cannot judge after the first copy, because the second may be the next command. The
  // violation is recorded when a different entry arrives instead.
  EXPECT_EQ(Sim().Violations(), 0) << "its repeat may still come";
  ASSERT_TRUE(Add(2));
  EXPECT_EQ(Sim().ViolationLog(), std::vector<std::string>{"a counter entry of a two-slot board sent only once"});
  allowViolations = true;
}

TEST_F(AcquisitionTest, AFullListStopsGrowingWhileTheScanCountsGoOn) {
  // Adds beyond the list's capacity still succeed. EntryCount and ConversionsPerScan stop at the
  // capacity, one conversion for each kept entry, while EntriesPerScan, the bank count and the
  // channel count reach 1030. The two groups therefore disagree on such a list.
  for (int32_t i = 0; i < 1030; ++i) ASSERT_TRUE(Add(i % 32)) << i;
  EXPECT_EQ(List().EntryCount, kMaxScanEntries);
  EXPECT_EQ(List().ConversionsPerScan, kMaxScanEntries);
  EXPECT_EQ(Settings().EntriesPerScan, 1030);
  EXPECT_EQ(Settings().BankCounts[0], 1030);
  EXPECT_EQ(MeasurementStates[0].ChannelCount, 1030);
}

// --- sample clock, conversion delay, trigger mode ------------------------------

TEST_F(AcquisitionTest, SampleClockDividerAndPrescaler) {
  struct Case {
    uint32_t clock;
    double rate;
    int32_t divider, code;
  };
  // The divider is clock / rate - 1, cut to a whole number: 40 MHz at 1000 Hz gives 39999. A
  // quotient above 16777215 needs the prescaler. At 2 Hz it is 20000000, so code 1 halves it and
  // leaves 9999999. At 1 Hz half of 40000000 is still too large, and code 7 divides by 8, leaving
  // 4999999. The two clocks around 16777216 pin down the boundary.
  const Case cases[] = {
      {40000000, 1000, 39999, 0}, {40000000, 48000, 832, 0},   {40000000, 3, 13333332, 0},
      {40000000, 2, 9999999, 1},  {40000000, 1, 4999999, 7},   {50000000, 1, 6249999, 7},
      {16777215, 1, 16777214, 0}, {16777216, 1, 8388607, 1},
      {40000000, 1e9, 0, 0},  // above the clock: the fastest divider
  };
  for (const Case& c : cases) {
    // Overwriting the clock lets one simulated board stand for boards with different clocks.
    Settings().BoardClock = c.clock;
    EXPECT_EQ(AD_ProgramSampleClock(0, c.rate, 0), c.divider) << c.clock << " / " << c.rate;
    EXPECT_EQ(Kernel().Divider(), c.divider);
    EXPECT_EQ(Kernel().PrescalerCode(), c.code);
    // The recorded rate is the one asked for, not the one reached. Divider 832 really gives
    // 40000000 / 833, about 48019 Hz, yet 48000 is kept.
    EXPECT_EQ(Settings().SampleRate, c.rate);
  }
}

TEST_F(AcquisitionTest, RatesWithoutAClockSettingSendNothing) {
  const size_t before = Commands();
  // Zero, negative and non-finite rates have no divider, and at 1e-12 Hz the quotient is too large
  // even after the division by 8.
  for (const double rate : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e-12}) {
    // A value different from the fallback, so that the 5.0 below is seen to be written by this
    // call.
    Settings().SampleRate = 123.0;
    // The return value alone does not tell a refusal from success, since 0 is also the valid
    // divider for a rate above the clock. The recorded rate of 5.0 makes the difference.
    EXPECT_EQ(AD_ProgramSampleClock(0, rate, 1), 0) << rate;
    EXPECT_EQ(Settings().SampleRate, 5.0);
    EXPECT_TRUE(AD_SetSampleRate(0, rate, 0));
  }
  EXPECT_EQ(Commands(), before);
  EXPECT_EQ(AD_ProgramSampleClock(5, 1000, 1), kNotPossible);
  EXPECT_FALSE(AD_SetSampleRate(5, 1000, 1));

  // A failed exchange ends like an unusable rate: 0 is returned and the rate falls back to 5.0. A
  // board that is not open gives kNotPossible instead.
  Sim().Fault().StopAfterWords = 0;
  EXPECT_EQ(AD_ProgramSampleClock(0, 1000, 1), 0);
  EXPECT_EQ(Settings().SampleRate, 5.0);
  EXPECT_TRUE(AD_SetSampleRate(0, 1000, 1)) << "true although the exchange failed";
}

TEST_F(ClassOneBoard, RateFlagFollowsTheConversionRate) {
  ASSERT_EQ(Settings().EOCDelaySupport, 0);
  Sim().SetRegister(242, 0x123456);
  // 99 entries at 1000 Hz are 99000 conversions a second, below the limit of 100000, so bit 0 is
  // set. The other bits of the register must survive, hence the full pattern in 0x123456.
  Settings().EntriesPerScan = 99;
  ASSERT_EQ(AD_ProgramSampleClock(0, 1000, 1), 39999);
  EXPECT_EQ(Sim().Register(242), 0x123457) << "99000 conversions a second: set";
  Settings().EntriesPerScan = 90;
  // Second-slot entries count towards the rate: 90 + 10 at 1000 Hz reach exactly 100000, which
  // already clears the flag.
  Settings().SecondSlotEntries = 10;
  ASSERT_EQ(AD_ProgramSampleClock(0, 1000, 1), 39999);
  EXPECT_EQ(Sim().Register(242), 0x123456) << "100000: cleared";
}

TEST_F(AcquisitionTest, ConvertersWithADelayKeepRegister242) {
  ASSERT_EQ(Settings().EOCDelaySupport, 1);
  // On a board with delay support this register holds the conversion delay, so programming the
  // sample clock must not write its rate flag there.
  Sim().SetRegister(242, 0x000123);
  ASSERT_EQ(AD_ProgramSampleClock(0, 1000, 1), 39999);
  EXPECT_EQ(Sim().Register(242), 0x000123);
}

TEST_F(AcquisitionTest, EndOfConversionDelayInBothFormats) {
  struct Case {
    uint32_t firmware;
    int32_t delay, word, shown, real;
  };
  // In the older format bits 0 to 2 hold the hundreds and bits 4 to 6 the thousands, with bit 3
  // set along with the thousands: 1250 becomes 0x1A, really 1200 ns. Hundreds stop at 7, so 999
  // gives 700, and 9000 takes the largest word, 7700. The newer format sets bit 23 and counts in
  // steps of 100 ns from 3 to 1023: 60449 becomes 604 steps, 250 is raised to 300, and 200000 ends
  // at 102300.
  const Case cases[] = {
      {0x011002, 50, 0x1, 50, 100},       {0x011002, 1, 0x1, 1, 100},
      {0x011002, 300, 0x3, 300, 300},     {0x011002, 999, 0x7, 999, 700},
      {0x011002, 1000, 0x18, 1000, 1000}, {0x011002, 1250, 0x1A, 1250, 1200},
      {0x011002, 9000, 0x7F, 9000, 7700}, {0x011002, 20000, 0x7F, 15000, 7700},
      {0x140101, 1250, 0x1A, 1250, 1200},  // the threshold itself is old
      {0x150000, 250, 0x800003, 250, 300},  {0x150000, 1, 0x800003, 1, 300},
      {0x150000, 60449, 0x80025C, 60449, 60400}, {0x150000, 200000, 0x8003FF, 200000, 102300},
  };
  for (const Case& c : cases) {
    Settings().FirmwareVersion = c.firmware;
    EXPECT_EQ(AD_SetEOCDelay(0, c.delay), 0);
    EXPECT_EQ(Sim().Register(242), c.word) << c.delay;
    EXPECT_EQ(Kernel().EOCDelayNs(), c.real) << c.delay;
    // The log puts the requested delay next to the one the word really produces. In the older
    // format the shown figure has a ceiling of its own: 20000 appears as 15000.
    EXPECT_EQ(Lines().back(), "[ADAPTER0] AD-EOC-Delay " + std::to_string(c.shown) + " ns (real: " +
                                  std::to_string(c.real) + ") ");
  }
}

TEST_F(AcquisitionTest, EndOfConversionDelayLimits) {
  Sim().SetRegister(242, 0x55);
  const size_t before = Commands();
  const size_t lines = Lines().size();
  // Zero means leave the delay alone and counts as success. A negative delay and a board that is
  // not open have separate error codes, and none of the three calls touches the register or the
  // log.
  EXPECT_EQ(AD_SetEOCDelay(0, 0), 0);
  EXPECT_EQ(AD_SetEOCDelay(0, -1), -2);
  EXPECT_EQ(AD_SetEOCDelay(4, 500), -1);
  EXPECT_EQ(Commands(), before);
  EXPECT_EQ(Lines().size(), lines);
  EXPECT_EQ(Sim().Register(242), 0x55);

  // A nonzero answer to the register write makes the call return 29, and the log line then ends in
  // a failure mark.
  Sim().Fault().RegisterWriteAnswer = 1;
  EXPECT_EQ(AD_SetEOCDelay(0, 1000), 29);
  EXPECT_EQ(Lines().back(), "[ADAPTER0] AD-EOC-Delay 1000 ns (real: 1000) failed!!!");
}

TEST_F(AcquisitionTest, TriggerModeWordAndTheDelayItRecomputes) {
  struct Mode {
    bool b23, b22, external, b1, b2;
    int32_t word;
  };
  // Each argument sets one bit of its own: b23 bit 23, b22 bit 22, external bit 0, b1 bit 1 and b2
  // bit 2. The first mode is therefore 0x800000 | 0x400000 = 0xC00000.
  for (const Mode& m : {Mode{true, true, false, false, false, 0xC00000}, Mode{false, true, true, false, false, 0x1},
                        Mode{true, false, false, false, false, 0x800000}, Mode{false, false, false, true, true, 0x6}}) {
    EXPECT_TRUE(AD_SetTriggerMode(0, m.b23, m.b22, m.external, m.b1, m.b2));
    EXPECT_EQ(Kernel().TriggerMode(), m.word);
  }

  struct Delay {
    uint32_t firmware;
    double rate;
    int32_t conversions, secondSlots, real;
  };
  // Setting the trigger mode also derives the delay from the time one conversion may take. 1000 Hz
  // with 16 conversions leaves 62500 ns each, and 60449 after the deductions. 14 conversions and
  // one two-slot entry give the same 14 + 2 = 16. At 48000 Hz with 32 conversions about 651 ns are
  // left, too few after the deductions, so the minimum of 300 applies. An empty list must not lead
  // to a division by zero.
  const Delay delays[] = {
      {0x011002, 1000, 16, 0, 7700},   // 60449 ns, as far as the older format goes
      {0x150000, 1000, 16, 0, 60400},
      {0x150000, 1000, 14, 1, 60400},  // a two-slot entry counts twice
      {0x150000, 48000, 32, 0, 300},   // t - u - 30 below the minimum
      {0x150000, 1000, 0, 0, 300},     // empty list
  };
  for (const Delay& d : delays) {
    Settings().FirmwareVersion = d.firmware;
    Settings().SampleRate = d.rate;
    List().ConversionsPerScan = d.conversions;
    Settings().SecondSlotEntries = d.secondSlots;
    // Cleared first, so that a delay left by the previous case cannot pass for a new one.
    Sim().SetRegister(242, 0);
    EXPECT_TRUE(AD_SetTriggerMode(0, false, true, true, false, false));
    EXPECT_EQ(Kernel().EOCDelayNs(), d.real) << d.rate << " Hz, k " << d.conversions;
  }
}

TEST_F(ClassOneBoard, NoDelayWithoutDelaySupport) {
  Settings().SampleRate = 1000;
  List().ConversionsPerScan = 16;
  // The rate and list are those that give a delay on the standard board, so a register still at 0
  // shows that the step was left out.
  Sim().SetRegister(242, 0);
  EXPECT_TRUE(AD_SetTriggerMode(0, false, true, true, false, false));
  EXPECT_EQ(Sim().Register(242), 0);
}

// --- acquisition control --------------------------------------------------------

TEST_F(AcquisitionTest, StateMachine) {
  const size_t idle = Commands();
  EXPECT_FALSE(AD_Start(0)) << "nothing configured";
  EXPECT_EQ(Commands(), idle);

  ASSERT_TRUE(Add(0));
  ASSERT_TRUE(AD_Start(0));
  EXPECT_TRUE(Kernel().Running());
  EXPECT_EQ(MeasurementStates[0].State, kMeasurementRunning);
  const size_t running = Commands();
  EXPECT_TRUE(AD_Start(0));
  EXPECT_EQ(Commands(), running) << "already running: nothing sent";

  // The state follows the host's last step, not the board: after this add it says Configured
  // although sampling continues. Code that needs to know whether the board is sampling cannot rely
  // on it alone.
  ASSERT_TRUE(Add(1));
  EXPECT_EQ(MeasurementStates[0].State, kMeasurementConfigured) << "an add while running";
  EXPECT_TRUE(Kernel().Running());

  EXPECT_TRUE(AD_Stop(0));
  EXPECT_FALSE(Kernel().Running());
  EXPECT_EQ(MeasurementStates[0].State, kMeasurementConfigured);

  // A refused start leaves the state at Configured, so the list survives and the start can be
  // tried again.
  Sim().Fault().ADStartRefused = true;
  EXPECT_FALSE(AD_Start(0));
  EXPECT_EQ(MeasurementStates[0].State, kMeasurementConfigured);
  Sim().Fault().ADStartRefused = false;

  ASSERT_TRUE(AD_Reset(0));
  EXPECT_TRUE(AD_Stop(0));
  EXPECT_EQ(MeasurementStates[0].State, kMeasurementConfigured) << "a stop makes even Idle Configured";

  EXPECT_FALSE(AD_Start(7));
  EXPECT_FALSE(AD_Stop(7));
  // Without an answer neither call changes the state. It stays Configured, where a completed reset
  // would have made it Idle.
  Sim().Fault().StopAfterWords = 0;
  ASSERT_TRUE(AD_Reset(0) == false);
  EXPECT_FALSE(AD_Stop(0));
  EXPECT_EQ(MeasurementStates[0].State, kMeasurementConfigured) << "unacknowledged stop";
}

TEST_F(AcquisitionTest, ResetStopsARunningBoardAndClearsTheHostSide) {
  TRealtimeFunction item;
  item.Values = {1, 2, 3};
  RealtimeFunctionLists[0] = std::make_unique<TRealtimeFunctionList>();
  // The list takes the address of a local object, so it must not own its items. The reset has to
  // empty the item's values and drop the pointer without deleting anything.
  RealtimeFunctionLists[0]->Items.push_back(&item);

  ASSERT_TRUE(Add(0, 0, 1, 2, 0));
  const TADChannelRecord counter = Record(kChannelCounterBit | 1);
  ASSERT_TRUE(AD_AddChannel(0, &counter, 0, 0, 1));
  // Both settings are moved away from their defaults, otherwise the checks for 0 and 256 after the
  // reset would prove nothing.
  ASSERT_TRUE(AD_EnableSoftwareMode(0) == 1 && AD_SetSoftwareDivider(0, 3) == 1);
  ASSERT_TRUE(AD_Start(0));

  // Simulated time in microseconds: 100000 is a pause of 100 ms. It is spent when a running board
  // had to be stopped first, and the second reset below must do without it.
  const uint64_t before = Now();
  ASSERT_TRUE(AD_Reset(0));
  EXPECT_GE(Now() - before, 100000u) << "the pause after the stop";
  EXPECT_FALSE(Kernel().Running());
  EXPECT_TRUE(Kernel().Entries().empty());
  EXPECT_EQ(MeasurementStates[0].State, kMeasurementIdle);
  EXPECT_EQ(MeasurementStates[0].ChannelCount, 0);
  EXPECT_EQ(Settings().EntriesPerScan, 0);
  EXPECT_EQ(Settings().SecondSlotEntries, 0);
  EXPECT_EQ(List().EntryCount, 0);
  EXPECT_EQ(List().ConversionsPerScan, 0);
  EXPECT_EQ(List().SoftwareMode, 0);
  EXPECT_EQ(List().SoftwareDivider, 256);
  EXPECT_EQ(RealtimeFunctionLists[0]->Count(), 0);
  EXPECT_TRUE(item.Values.empty());
  EXPECT_EQ(List().Entries[0].Channel, 0) << "entries are left as they are";

  // A board that is not running gets the reset command only.
  const size_t idle = Commands();
  const uint64_t at = Now();
  ASSERT_TRUE(AD_Reset(0));
  EXPECT_EQ(Commands(), idle + 1);
  EXPECT_LT(Now() - at, 100000u);
  // The list is global while item belongs to this test, so the list goes before item does.
  RealtimeFunctionLists[0].reset();
}

// Needs no board, hence no fixture. Values up to 1 give 1, and anything above 2^30 stays at 2^30,
// because 2^31 does not fit a signed 32-bit integer.
TEST(BurstRules, NextPowerOfTwo) {
  for (const auto& [n, p] : {std::pair{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {256, 256}, {257, 512},
                             {1 << 30, 1 << 30}, {(1 << 30) + 1, 1 << 30}}) {
    EXPECT_EQ(NextPowerOfTwo(n), p) << n;
  }
}

TEST_F(AcquisitionTest, BurstSizeFromTheDSPsFactor) {
  struct Case {
    uint32_t model;
    int32_t factor, divider, size;
  };
  // The result depends on the model, the factor and the software divider. Factor or divider 0,
  // very large factors and negative products all end at 2, the smallest size here, so a strange
  // answer from the DSP cannot produce a burst of zero or negative size. On model 20 dividers 64
  // and 256 with factor 1 both end at 128.
  const Case cases[] = {
      {42, 16, 1, 32}, {42, 200, 1, 2}, {42, 0, 1, 2}, {74, 1, 0, 2},
      {20, 1, 256, 128}, {20, 3, 256, 32}, {20, 1, 64, 128}, {20, 1000, 1, 2},
      {20, -1, 0x7FFFFFFE, 2},  // factor 0xFFFFFFFF: a product beyond signed 64 bits
      {20, -1, -0x7FFFFFFE, 2}, {20, 3, -1, 2},  // a negative divider: a product below 1
  };
  for (const Case& c : cases) {
    // Overwriting the model code lets one simulated board go through the rules of several models.
    Settings().ModelCode = c.model;
    Kernel().BurstFactor = c.factor;
    EXPECT_EQ(AD_SetBurstSize(0, c.divider), 1);
    EXPECT_EQ(Kernel().BurstSize(), c.size) << "model " << c.model << ", factor " << c.factor;
  }
  EXPECT_EQ(AD_SetBurstSize(9, 1), -1);
  EXPECT_EQ(AD_GetBurstFactor(9), kNotPossible);
}

TEST_F(ClassOneBoard, ManyConversionsSwitchToTheSoftwareMode) {
  // The count is written directly, since the rule looks at the conversions of a scan and not at
  // the entries. 255 and 256 are the two sides of the threshold.
  List().ConversionsPerScan = 255;
  EXPECT_EQ(ConfigMeasure(0), 0);
  EXPECT_FALSE(Kernel().SoftwareMode());
  EXPECT_TRUE(Kernel().BurstInitialised());
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[ADAPTER0] enable software ad mode"), 0);

  List().ConversionsPerScan = 256;
  EXPECT_EQ(ConfigMeasure(0), 0);
  EXPECT_EQ(Lines().back(), "[ADAPTER0] enable software ad mode");
  EXPECT_EQ(List().SoftwareMode, 1);
  EXPECT_TRUE(Kernel().SoftwareMode());
  EXPECT_EQ(Kernel().BurstSize(), 256) << "divider 256, factor 1, base 256";
  EXPECT_TRUE(notices.Texts().empty());
}

TEST_F(AcquisitionTest, SoftwareModeAsRequestedByTheCaller) {
  // Above the 256 at which a class-1 board would switch, so the board class alone keeps the mode
  // off here.
  List().ConversionsPerScan = 300;
  EXPECT_EQ(ConfigMeasure(0), 0);
  EXPECT_FALSE(Kernel().SoftwareMode()) << "only board class 1 switches by itself";

  // Both calls merely record the caller's wish on the host; ConfigMeasure passes it on to the
  // board.
  ASSERT_EQ(AD_EnableSoftwareMode(0), 1);
  ASSERT_EQ(AD_SetSoftwareDivider(0, 1), 1);
  Kernel().BurstFactor = 4;
  EXPECT_EQ(ConfigMeasure(0), 0) << "InitBurst's first word (the burst size) is not looked at";
  EXPECT_TRUE(Kernel().SoftwareMode());
  EXPECT_EQ(Kernel().BurstSize(), 8);
  EXPECT_EQ(AD_EnableSoftwareMode(3), 0);
  EXPECT_EQ(AD_SetSoftwareDivider(3, 1), 0);
}

TEST_F(AcquisitionTest, InitBurstMustAnswerZero) {
  // The word has 24 bits and is sign-extended before it is printed, so 0x800000 appears as
  // FF800000 while 0x12 is just padded with zeros.
  for (const auto& [word, digits] : {std::pair{0x12, "00000012"}, {0x800000, "FF800000"}}) {
    notices.Clear();
    Sim().Fault().InitBurstSecondWord = word;
    EXPECT_EQ(ConfigMeasure(0), kNotPossible);
    EXPECT_EQ(notices.Texts(),
              std::vector<std::string>{
                  std::string("Fehler: ConfigMeasure (InitBurst) lieferte keine Null als zweiten Wert, sondern 0x") +
                  digits});
  }
  notices.Clear();
  Sim().Fault().InitBurstSecondWord = 0;
  // A silent DSP and a board that is not open also give kNotPossible, but without a notice: the
  // user is told about a wrong answer, not about an absent one.
  Sim().Fault().StopAfterWords = 0;
  EXPECT_EQ(ConfigMeasure(0), kNotPossible);
  EXPECT_EQ(ConfigMeasure(6), kNotPossible);
  EXPECT_TRUE(notices.Texts().empty());
}

// --- status ----------------------------------------------------------------------

TEST_F(AcquisitionTest, StatusDecoding) {
  struct Case {
    int32_t word;
    uint8_t allSingle;
    int32_t bit22, bit23, overflow, bit3, bit2;
  };
  // Bit 21 reports an overflow just while AllSingle is set. 0x600000 has bits 22 and 21, so the
  // same word gives overflow 1 in the first case and 0 in the second. 0x80000C has bits 23, 3 and
  // 2.
  const Case cases[] = {
      {0x600000, 1, 1, 0, 1, 0, 0},
      {0x600000, 0, 1, 0, 0, 0, 0},
      {0x80000C, 1, 0, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    Sim().Fault().ADStatusBits = c.word;
    List().AllSingle = c.allSingle;
    const TADStatus s = AD_GetStatus(0);
    EXPECT_EQ(s.Valid, 1);
    EXPECT_EQ(s.StatusBit22, c.bit22) << std::hex << c.word;
    EXPECT_EQ(s.StatusBit23, c.bit23);
    EXPECT_EQ(s.Overflow, c.overflow);
    EXPECT_EQ(s.StatusBit3, c.bit3);
    EXPECT_EQ(s.StatusBit2, c.bit2);
    // Extends the sign of a 24-bit word: 0x80000C becomes 0xFF80000C and 0x600000 stays as it is.
    // The left shift is done unsigned to avoid overflowing a signed value.
    const int32_t extended = static_cast<int32_t>(static_cast<uint32_t>(c.word) << 8) >> 8;
    EXPECT_EQ(s.StatusWord, extended);
    EXPECT_EQ(s.StatusWord2, extended);
    EXPECT_EQ(s.ScansAvailable, 0);
    EXPECT_EQ(s.ScanWord, 0);
    EXPECT_TRUE(std::all_of(std::begin(s.Unused), std::end(s.Unused), [](int32_t v) { return v == 0; }));
  }

  // A failed status is zero in all its bytes, Valid included. Its zero ScansAvailable looks like
  // an idle board, so callers have to test Valid first.
  const TADStatus zero{};
  Sim().Fault().ADStatusNeverAnswered = true;
  TADStatus s = AD_GetStatus(0);
  EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0) << "status not readable";
  s = AD_GetStatus(2);
  EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0) << "board not open";
}

// --- block data --------------------------------------------------------------------

// What the main window does in automatic mode, and then its block timer.
TEST_F(AcquisitionTest, WholeAutomaticAcquisition) {
  // The analog outputs feed the simulated inputs: output 0 appears on input 0 and output 1 on
  // inputs 1 and 9.
  ASSERT_TRUE(DA_SetValue(0, 0, DA_VoltsToCode(2.5f)));
  ASSERT_TRUE(DA_SetValue(0, 1, DA_VoltsToCode(-1.0f)));

  struct Channel {
    int32_t channel, gain, bipolar, oversampling;
    double volts;  // what the input shows, amplified
  };
  // Gain 1 doubles the -1.0 V to -2.0, while input 9 shows the same voltage at gain 0. The voltage
  // of the unipolar channel is not checked, just its code.
  const Channel channels[] = {{0, 0, 1, 0, 2.5}, {1, 1, 1, 2, -2.0}, {9, 0, 1, 0, -1.0}, {3, 0, 0, 1, 0.0}};
  const int32_t E = 4;

  AD_Stop(0);
  AD_Reset(0);
  CT_Reset(0);
  for (const Channel& c : channels) {
    const TADChannelRecord r = Record(c.channel);
    AD_AddChannel(0, &r, c.oversampling, c.gain, c.bipolar);
  }
  ASSERT_EQ(Settings().EntriesPerScan, E);
  AD_SetSampleRate(0, 1000, 1);
  ASSERT_EQ(ConfigMeasure(0), 0);
  // Taken before the start, because the exchange itself uses simulated time. The first scan
  // therefore falls a little after this moment.
  const uint64_t started = Now();
  ASSERT_TRUE(AD_Start(0));

  std::vector<int32_t> values;
  for (int tick = 0; tick < 12; ++tick) {
    platform::Sleep(50);
    const TADStatus status = AD_GetStatus(0);
    ASSERT_EQ(status.Valid, 1);
    ASSERT_EQ(status.Overflow, 0);
    EXPECT_EQ(status.StatusBit22, 1) << "sampling";
    // With one scan or none ready nothing is fetched; the scans stay on the board and come with
    // the next tick.
    if (status.ScansAvailable <= 1) continue;
    const int32_t wanted = std::min(status.ScansAvailable, 2048);
    // AD_GetData writes the delivered count back, so the requested number is kept separately for
    // the comparison.
    int32_t count = wanted;
    std::vector<int32_t> buffer(static_cast<size_t>(wanted * E));
    EXPECT_EQ(AD_GetData(0, buffer.data(), count), wanted * E);
    ASSERT_EQ(count, wanted);
    values.insert(values.end(), buffer.begin(), buffer.end());
  }
  const uint64_t elapsed = Now() - started;
  ASSERT_TRUE(AD_Stop(0));

  // One scan a millisecond, from the start on; everything complete by the
  // last status was fetched.
  const size_t scans = values.size() / E;
  EXPECT_EQ(Kernel().ScanMicros(1) - Kernel().ScanMicros(0), 1000u);
  EXPECT_LE(Kernel().ScanMicros(0) - started, 10000u) << "the start command's own polls take time";
  // Twelve ticks of 50 ms make about 600 scans at 1000 Hz. The lower bounds leave room for scans
  // that were not complete at the last status.
  EXPECT_GE(scans, 590u);
  EXPECT_LE(scans, elapsed / 1000);
  EXPECT_GE(scans + 20, elapsed / 1000) << "scans " << scans << ", elapsed " << elapsed;
  // The board handed out exactly as many scans as were collected, so no block was dropped or read
  // twice.
  EXPECT_EQ(Kernel().ScansDelivered(), scans);
  for (size_t j = 0; j < scans; ++j) {
    for (int32_t e = 0; e < E; ++e) {
      const Channel& c = channels[e];
      const int32_t value = values[j * E + static_cast<size_t>(e)];
      ASSERT_EQ(value, Input(c.channel, RangeCode(c.gain, c.bipolar), j)) << "scan " << j << ", entry " << e;
      if (c.bipolar == 1) {
        // A volt is 52428.8 codes, so 2.5 V is 131072, and the tolerance of 0.02 V is about 1049
        // codes. The exact check above relies on the simulator's signal model; this one ties the
        // values to the voltages set at the start.
        ASSERT_NEAR(value / 52428.8, c.volts, 0.02) << "scan " << j << ", entry " << e;
      }
    }
  }
}

TEST_F(AcquisitionTest, AHostThatFallsBehindSeesAnOverflow) {
  ASSERT_TRUE(Add(0, 0, 1, 0, 0));  // keeps AllSingle, so the overflow shows
  const TADChannelRecord small{1, 0, 100, 50, kOptions};
  ASSERT_TRUE(AD_AddChannel(0, &small, 0, 0, 1));
  ASSERT_TRUE(AD_SetSampleRate(0, 1000, 1));
  ASSERT_TRUE(AD_Start(0));
  // After 50 ms about 50 scans wait, which fits the 100 values of the smaller buffer. After 550 ms
  // the host is far behind, and the available count stays at 100.
  platform::Sleep(50);
  EXPECT_EQ(AD_GetStatus(0).Overflow, 0);
  platform::Sleep(500);
  const TADStatus status = AD_GetStatus(0);
  EXPECT_EQ(status.Overflow, 1);
  EXPECT_EQ(status.ScansAvailable, 100) << "the buffer of the smallest entry";
}

// Scans are handed out only once they are sampled: a host that asks for more
// than are ready is caught, gets zeros in place of the scans not sampled,
// and finds them in a later block.
TEST_F(AcquisitionTest, AHostThatAsksForScansNotYetSampledIsCaught) {
  ASSERT_TRUE(Add(0));
  ASSERT_TRUE(AD_SetSampleRate(0, 1000, 1));
  ASSERT_EQ(ConfigMeasure(0), 0);
  ASSERT_TRUE(AD_Start(0));
  platform::Sleep(10);
  const TADStatus status = AD_GetStatus(0);
  ASSERT_GT(status.ScansAvailable, 1);
  ASSERT_LT(status.ScansAvailable, 50);
  // -7 is neither zero nor an expected sample, so an element that the fetch leaves untouched is
  // noticed.
  std::vector<int32_t> buffer(2048, -7);
  int32_t count = 2048;
  AD_GetData(0, buffer.data(), count);
  allowViolations = true;
  ASSERT_EQ(Sim().Violations(), 1);
  EXPECT_EQ(Sim().ViolationLog()[0].rfind("block data: 2048 scans asked for, ", 0), 0u) << Sim().ViolationLog()[0];
  // May exceed the status count, since further scans are sampled between the status and the fetch.
  const uint64_t served = Kernel().ScansDelivered();
  EXPECT_GE(served, static_cast<uint64_t>(status.ScansAvailable));
  EXPECT_LT(served, 50u);
  for (size_t j = 0; j < buffer.size(); ++j) {
    ASSERT_EQ(buffer[j], j < served ? Input(0, RangeCode(0, 1), j) : 0) << "scan " << j;
  }

  platform::Sleep(20);
  const TADStatus later = AD_GetStatus(0);
  count = later.ScansAvailable;
  ASSERT_GT(count, 10);
  AD_GetData(0, buffer.data(), count);
  for (int32_t j = 0; j < count; ++j) {
    // The next block begins at scan number served, directly after the last real one. The zeros
    // handed out earlier did not use up any scans.
    ASSERT_EQ(buffer[static_cast<size_t>(j)], Input(0, RangeCode(0, 1), served + static_cast<uint64_t>(j)))
        << "scan " << served + static_cast<uint64_t>(j) << " comes now, in its place";
  }
  // The second fetch asked for no more than was ready, so no further violation was recorded.
  EXPECT_EQ(Sim().Violations(), 1);
}

// "externer Takt" lasts for its run: the reset that starts the next run
// returns the board to its internal clock.
TEST_F(AcquisitionTest, TheResetReturnsToTheInternalClock) {
  // Follows the order of a real start: the reset comes first, because it returns the trigger mode
  // to 0, and an external clock is chosen after the configuration and before the start.
  const auto run = [&](bool external) {
    AD_Stop(0);
    AD_Reset(0);
    CT_Reset(0);
    EXPECT_TRUE(Add(0));
    EXPECT_TRUE(AD_SetSampleRate(0, 1000, 1));
    EXPECT_EQ(ConfigMeasure(0), 0);
    if (external) {
      EXPECT_TRUE(AD_SetTriggerMode(0, false, false, true, false, false));
    }
    EXPECT_TRUE(AD_Start(0));
    platform::Sleep(50);
    return AD_GetStatus(0).ScansAvailable;
  };
  // The external run has to come first. The internal one after it does not set a trigger mode
  // itself, so its scans prove that the reset did.
  EXPECT_EQ(run(true), 0) << "nothing drives the clock input";
  EXPECT_GE(run(false), 45);
  EXPECT_EQ(Kernel().TriggerMode(), 0);
}

TEST_F(AcquisitionTest, MixedBanksComeBackInTheOrderOfAdding) {
  // A A B A B B, each bank with its own channels and ranges.
  ASSERT_TRUE(Add(0, 0));
  ASSERT_TRUE(Add(1, 1));
  ASSERT_TRUE(AddBank2(0, 2));
  ASSERT_TRUE(Add(2, 0, 0));
  ASSERT_TRUE(AddBank2(1, 0));
  ASSERT_TRUE(AddBank2(2, 3));
  int32_t scans = 0;
  const std::vector<int32_t> buffer = RunAndFetch(1000, 30, 6, scans);
  ASSERT_GT(scans, 1);
  for (int32_t j = 0; j < scans; ++j) {
    // Channels 0, 1 and 2 of the second bank are inputs 16, 17 and 18. Different ranges and inputs
    // make a swapped pair of columns show up.
    const int32_t expected[6] = {
        Input(0, RangeCode(0, 1), j),  Input(1, RangeCode(1, 1), j),  Input(16, RangeCode(2, 1), j),
        Input(2, RangeCode(0, 0), j),  Input(17, RangeCode(0, 1), j), Input(18, RangeCode(3, 1), j),
    };
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), buffer.begin() + j * 6)) << "scan " << j;
  }
}

TEST_F(AcquisitionTest, BankCountsThatDoNotFitAScanAreReported) {
  ASSERT_TRUE(Add(0));
  ASSERT_TRUE(AddBank2(0));
  ASSERT_TRUE(Add(1));
  // The runs now read 1, 1, 1, 4, a sum of 7 for a scan of 3 words. The copy has to stop with one
  // notice for the whole block, not one for each scan, and the scan count is left as it was.
  Settings().BankCounts[3] = 4;  // a record out of step with the list
  int32_t scans = 0;
  RunAndFetch(1000, 20, 3, scans);
  EXPECT_GT(scans, 1) << "Count stays as wanted";
  EXPECT_EQ(notices.Texts(),
            std::vector<std::string>{
                "Exception \"bank counts larger than a scan\" in AD_GetData: Zusammenkopieren der Werte"});
}

TEST_F(TwoSlotBoard, WideCountersAreJoinedInBlockData) {
  // Two pulse counters started just below 16 bits, so that their values
  // soon need both words.
  CT_Reset(0);
  for (const int32_t channel : {0, 1}) ASSERT_EQ(CT_ConfigChannel(0, channel, 0, 0xFFF0, 1, 1, 0, 0, 0, 0, 0), 0);
  ASSERT_TRUE(Add(2));
  ASSERT_TRUE(Add(kChannelCounterBit | 0));
  ASSERT_TRUE(Add(kChannelCounterBit | 1));
  ASSERT_TRUE(Add(3));
  // The scan is 2 plain words plus 2 times 2 counter words, 6 on the wire, and becomes 4 values
  // after the join.
  ASSERT_EQ(Settings().SecondSlotEntries, 2);
  ASSERT_EQ(CounterChannelTable[0][0].Wide, 1);
  // The board still sends two words for this counter. The host takes the first and skips the
  // second, so the entries behind it keep their places.
  CounterChannelTable[0][1].Wide = 0;  // delivers its first word only

  // The second pass swaps the two words of a counter on the wire; the joined value must come out
  // the same.
  for (const bool highFirst : {false, true}) {
    Sim().Counters().HighWordFirst = highFirst;
    // Ends the previous pass's run, so that the next start begins a new one with scan 0. On the
    // first pass nothing runs and the stop still succeeds.
    ASSERT_TRUE(AD_Stop(0));
    int32_t scans = 0;
    const std::vector<int32_t> buffer = RunAndFetch(1000, 30, 6, scans);
    ASSERT_GT(scans, 1);
    bool sawHighBits = false;
    for (int32_t j = 0; j < scans; ++j) {
      const uint64_t at = Kernel().ScanMicros(static_cast<uint64_t>(j));
      const int32_t wide = static_cast<int32_t>(Sim().Counters().Value(0, at));
      // The first word is a 24-bit value and arrives sign-extended, so the expectation is extended
      // in the same way.
      const int32_t first = static_cast<int32_t>(static_cast<uint32_t>(Sim().Counters().Words(1, at)[0]) << 8) >> 8;
      const int32_t expected[4] = {Input(2, 0, j), wide, first, Input(3, 0, j)};
      EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), buffer.begin() + j * 4))
          << "scan " << j << (highFirst ? ", high word first" : "");
      sawHighBits = sawHighBits || (static_cast<uint32_t>(wide) >> 16) != 0;
    }
    // Without a value above 16 bits the high word would have been zero throughout and the join not
    // put to the test.
    EXPECT_TRUE(sawHighBits);
  }
}

TEST_F(WideClassOneBoard, OlderFirmwareJoinsTwentyFourAndEightBits) {
  ASSERT_EQ(Settings().BoardClass, 1);
  ASSERT_EQ(Settings().TwoSlot, 1);
  // The join depends on the firmware version. Up to this one the first word carries 24 bits and
  // the second the upper 8, so the test must not run with a newer profile.
  ASSERT_LE(Settings().FirmwareVersion, 0x90000u);
  // A pulse counter just below 2^24: its value soon needs bits 24..31,
  // which come in the second word and the join puts into the upper byte.
  ASSERT_EQ(CT_ConfigChannel(0, 0, 0, 0xFFFFF0, 1, 1, 0, 0, 0, 0, 0), 0);
  ASSERT_TRUE(Add(kChannelCounterBit | 0));
  ASSERT_TRUE(Add(4));
  ASSERT_EQ(CounterChannelTable[0][0].Wide, 1);
  int32_t scans = 0;
  // Each scan is 3 words on the wire, two for the counter and one for the input, and 2 values in
  // the buffer.
  const std::vector<int32_t> buffer = RunAndFetch(1000, 30, 2, scans);
  ASSERT_GT(scans, 1);
  bool sawUpperByte = false;
  for (int32_t j = 0; j < scans; ++j) {
    const uint64_t at = Kernel().ScanMicros(static_cast<uint64_t>(j));
    const int32_t counter = static_cast<int32_t>(Sim().Counters().Value(0, at));
    EXPECT_EQ(buffer[static_cast<size_t>(j) * 2], counter) << j;
    EXPECT_EQ(buffer[static_cast<size_t>(j) * 2 + 1], Input(4, 0, j)) << j;
    sawUpperByte = sawUpperByte || (static_cast<uint32_t>(counter) >> 24) != 0;
  }
  // Shows that the counter really passed 2^24 during the run, so the second word contributed to
  // the result.
  EXPECT_TRUE(sawUpperByte);
}

TEST_F(AcquisitionTest, BlockFetchLimits) {
  ASSERT_TRUE(Add(0));
  ASSERT_TRUE(Add(1));
  ASSERT_TRUE(AD_Start(0));
  platform::Sleep(20);
  constexpr int32_t kSentinel = 0x5A5A5A5A;
  // 64 values are far more than the 8 a fetch of 4 scans writes, so a write past the end of the
  // block hits a sentinel inside the buffer.
  std::vector<int32_t> buffer(64, kSentinel);

  const size_t before = Commands();
  int32_t count = 0;
  EXPECT_EQ(AD_GetData(0, buffer.data(), count), 0);
  // A negative count is treated as nothing to fetch and comes back as 0, so a caller can use it as
  // a loop limit afterwards.
  count = -4;
  EXPECT_EQ(AD_GetData(0, buffer.data(), count), 0);
  EXPECT_EQ(count, 0);
  count = 4;
  EXPECT_EQ(AD_GetData(1, buffer.data(), count), 0) << "board not open";
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Commands(), before) << "nothing sent";

  struct Case {
    int32_t extra;  // words per scan announced beyond the list's 2
    int32_t count;  // scans delivered of 4
  };
  // 3 or 1 words a scan do not match the list; 17 are more than the receive
  // area (8 per value) holds; 0 words a scan deliver the count asked for and
  // copy nothing.
  for (const Case& c : {Case{1, 0}, Case{-1, 0}, Case{15, 0}, Case{-2, 4}}) {
    Sim().Fault().ADWordsPerScanExtra = c.extra;
    count = 4;
    EXPECT_EQ(AD_GetData(0, buffer.data(), count), 0) << c.extra;
    EXPECT_EQ(count, c.count) << c.extra;
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int32_t v) { return v == kSentinel; })) << c.extra;
  }
  const std::vector<std::string> lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ADAPTER0] AD_GetData: 3 words per scan announced, 2 expected"),
            lines.end());

  // The same run goes on after the rejected blocks: a correct announcement delivers 4 scans of 2
  // values again, without a restart.
  Sim().Fault().ADWordsPerScanExtra = 0;
  count = 4;
  EXPECT_EQ(AD_GetData(0, buffer.data(), count), 8);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(buffer[8], kSentinel) << "nothing beyond Count x E values";
}

}  // namespace
