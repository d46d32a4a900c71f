// The window's runs on simulated boards: Start and Stop with the board
// set-up they send, single-value and block polling with the bit-pattern
// view, the block timer's error stops, counters and digital lines, the D/A
// track bars and channel settings, and the single-read benchmark.
#include <QApplication>
#include <QLocale>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/AnalogBinary.h"
#include "app/ChannelSetting.h"
#include "tests/app/WindowFixture.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/DSPFunctions.h"
#include "sim/SimAcquisition.h"
#include "sim/SimFlash.h"
#include "sim/SimSignals.h"

namespace {

// The simulator logs commands by these numbers, and the digital-line tests count the two in that
// log to tell how many port reads and port writes one timer tick sends.
constexpr int32_t kVecReadPort = 107;
constexpr int32_t kVecWritePort = 108;

// A board profile like "standard" with another information block.
sim::BoardProfile Custom(const std::string& name, const std::string& model, uint8_t adCount = 16,
                         uint32_t hardwareMask = 0) {
  // Works on copies: the typical flash contents get the model text, input count and extension
  // mask, and the information block built from them replaces the one in a copy of "standard".
  // Model and card name are set to the same text. Everything else in the profile stays as in
  // "standard".
  sim::FlashProfile flash = sim::TypicalFlashProfile();
  flash.ModelName = flash.CardName = model;
  flash.AD.Count = adCount;
  flash.HardwareExtensionMask = hardwareMask;
  sim::BoardProfile p = *sim::FindProfile("standard");
  p.Name = name;
  const sim::BoardInfoBytes block = sim::BuildBoardInfoBlock(flash);
  p.InfoBlock.assign(block.begin(), block.end());
  return p;
}

// Gain goes to bits 5 and 6, and bit 7 marks unipolar (polarity 0): gain 1 unipolar gives 0x20 |
// 0x80 = 0xA0. The gain must be 0..3, since 4 << 5 is 0x80 and would run into the polarity bit; a
// caller that may hold a larger index masks it first.
int32_t RangeCode(int32_t gain, int32_t polarity) { return (gain << 5) | (polarity == 0 ? 0x80 : 0); }

class RunsTest : public WindowFixture {
 protected:
  // The position of a profile in this list is the board number that Ready and Sim take. Without an
  // argument there is one "standard" board, number 0.
  explicit RunsTest(const std::vector<sim::BoardProfile>& profiles = {Profile("standard")})
      : WindowFixture(profiles) {}

  // A test may end with a German default locale, so the C locale is put back here before the next
  // test compares number texts.
  void TearDown() override {
    QLocale::setDefault(QLocale::c());
    WindowFixture::TearDown();
  }

  // What the start-up and the board selection leave for board `board`:
  // the board open and listed, the counts, the boxes enabled, the start
  // settings of every channel, the D/A range "bipolar".
  TForm1& Ready(int32_t ad = 16, int32_t da = 4, int32_t counters = 0, int32_t ttl = 0, bool fourModule = false,
                int32_t board = 0) {
    // A failed open is reported through EXPECT, which does not end the test, so the set-up goes on
    // and later checks may fail as a consequence.
    TForm1& f = Form();
    EXPECT_EQ(OpenBoard(board), 1);
    f.AddBoardEntry("board", board);
    // The entry just added is the last one, so its index is the count less one. The selection
    // comes before the counts are set by hand, so that the values given to Ready are the ones that
    // stay.
    f.RadioGroup1->SetItemIndex(f.EntryCount() - 1);
    f.EnableADChannels(ad);
    f.DACount = da;
    // TrackBar is used from index 1, so bar k belongs to D/A output k - 1; with da = 4, bars 1..4
    // are enabled and 5..8 disabled.
    for (int k = 1; k <= 8; ++k) f.TrackBar[static_cast<size_t>(k)]->setEnabled(k <= da);
    f.CounterCount = counters;
    f.TTLCount = ttl;
    f.IsFourModule = fourModule;
    // Resets the channel settings to gain 0, bipolar and oversampling 0, the state that the
    // expected codes of the later tests start from.
    f.Button37Click();
    f.DARangeGroup->ClearItems();
    f.DARangeGroup->AddItem("0..10 V");
    f.DARangeGroup->AddItem("-10..10 V");
    f.DARangeGroup->SetItemIndex(1);
    return f;
  }

  // Switches from "Einzelwerte", polled by Timer1, to the automatic acquisition polled in blocks
  // by Timer2. It must come before Button1Click, which picks the timer.
  void Automatic(TForm1& f) { f.RadioButton6->setChecked(true); }
  sim::SimAcquisition& Kernel() { return Sim().Acquisition(); }
  // Counts over the whole command log, so a test takes the count before and after a step and
  // compares the difference.
  size_t CommandCount(int32_t vector) {
    const auto& c = Sim().CommandsTaken();
    return static_cast<size_t>(std::count(c.begin(), c.end(), vector));
  }
};

// ----- plain functions ---------------------------------------------------------

TEST(RunsFunctions, RateTextReadAsTheStandardIntegerConversion) {
  // The cases fix these rules: leading blanks and a sign are accepted, "$", "x" and "0x" introduce
  // hexadecimal, and reading ends at the first character that does not fit. A result of 0 becomes
  // 1. Values wrap at 32 bits, so 4294967298 = 2^32 + 2 gives 2 and -5 gives 0xFFFFFFFB.
  struct Case {
    const char* text;
    uint32_t rate;
  } const cases[] = {
      {"abc", 1},  {"0", 1},          {"1", 1},           {"", 1},          {"1000 Hz", 1000},
      {"$3E8", 1000}, {"x3e8", 1000}, {"0X3E8", 1000},    {"  +250", 250},  {"-5", 0xFFFFFFFBu},
      {"12a", 12}, {"$3E8G", 1000},   {"0x", 1},          {"4294967298", 2}, {"-$1", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(SampleRateFromText(c.text), c.rate) << '"' << c.text << '"';
}

// The 24 bits are grouped 5, 2-2-4, 8 and 3 from the highest down. Bit 11, the one set in 0x800,
// is therefore the last digit of the "2-2-4" group. The first 13 digits are bits 23..11.
TEST(RunsFunctions, BitPatternOfTheShiftedCode) {
  EXPECT_EQ(FormatBinary24(0x800), "00000 00-00-0001 00000000 000");
  EXPECT_EQ(FormatBinary24(0xABCDEF), "10101 01-11-1001 10111101 111");
  EXPECT_EQ(FormatBinary24(0xFF000000u), "00000 00-00-0000 00000000 000");  // only the low 24 bits
  struct Case {
    int32_t raw;
    uint32_t shifted;
  } const cases[] = {{-0x80000, 0}, {0, 0x800}, {0x7FFFF, 0xFFF}, {-1, 0x7FF}};
  // The expected values equal the signed 20-bit code plus 0x80000, cut to its top 12 bits: 0
  // becomes 0x80000 >> 8 = 0x800, and -1 becomes 0x7FFFF >> 8 = 0x7FF. The cast hands over the
  // two's complement bits unchanged.
  for (const Case& c : cases) EXPECT_EQ(ShiftRawValue(static_cast<uint32_t>(c.raw), 12), c.shifted) << c.raw;
}

// A/D texts have four decimals and D/A texts two, with a sign in front even for zero. Negative
// zero must come out as "+", which a plain sign-bit test would get wrong.
TEST(RunsFunctions, ValueTextsFollowTheUsersLocale) {
  struct Case {
    double volts;
    const char* ad;
    const char* da;
  } const cases[] = {
      {1.23456, "+1.2346", "+1.23"}, {-0.5, "-0.5000", "-0.50"}, {0.0, "+0.0000", "+0.00"},
      {-0.0, "+0.0000", "+0.00"},    {10.0, "+10.0000", "+10.00"}, {-10.0, "-10.0000", "-10.00"},
  };
  for (const bool german : {false, true}) {
    // The format functions take the default locale at the time of the call, so the same values are
    // run again after it changes, and the expected texts differ only in the comma.
    QLocale::setDefault(german ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c());
    for (const Case& c : cases) {
      QString ad = c.ad, da = c.da;
      if (german) {
        ad.replace('.', ',');
        da.replace('.', ',');
      }
      EXPECT_EQ(FormatADValue(c.volts), ad) << c.volts;
      EXPECT_EQ(FormatDAValue(c.volts), da) << c.volts;
    }
  }
  // Plain TEST cases have no TearDown of RunsTest, so the default locale is put back by hand.
  QLocale::setDefault(QLocale::c());
}

// The value 1234.5 also shows that no thousands separator is inserted, whichever locale is set.
TEST(RunsFunctions, ValueTextsTakeOnlyTheDecimalSeparatorFromTheLocale) {
  // The locale's own minus sign and digits stay out: "+", "-" and 0..9 always.
  struct LocaleCase {
    const char* Name;
    const char* Separator;  // UTF-8
  } const locales[] = {{"C", "."},     {"en_US", "."}, {"de_DE", ","}, {"fr_FR", ","},     {"sv_SE", ","},
                       {"nb_NO", ","}, {"fi_FI", ","}, {"de_CH", "."}, {"ar_EG", "\u066B"}, {"fa_IR", "\u066B"},
                       {"hi_IN", "."}, {"bn_BD", "."}};
  struct Case {
    double volts;
    const char* ad;
    const char* da;
  } const cases[] = {{-0.5, "-0.5000", "-0.50"},  {1.23456, "+1.2346", "+1.23"}, {-9.87654, "-9.8765", "-9.88"},
                     {0.0, "+0.0000", "+0.00"},   {-10.0, "-10.0000", "-10.00"},  {1234.5, "+1234.5000", "+1234.50"}};
  for (const LocaleCase& l : locales) {
    QLocale::setDefault(QLocale(l.Name));
    for (const Case& c : cases) {
      // Compared as UTF-8, which a failure prints readably.
      const auto expected = [&l](const char* text) {
        // Swaps just the point for the locale's separator. ASCII signs and digits stay in the
        // expected text, so a locale minus or native digit in the result makes the comparison
        // fail.
        return QString(text).replace('.', QString::fromUtf8(l.Separator)).toStdString();
      };
      EXPECT_EQ(FormatADValue(c.volts).toStdString(), expected(c.ad)) << l.Name;
      EXPECT_EQ(FormatDAValue(c.volts).toStdString(), expected(c.da)) << l.Name;
    }
  }
  QLocale::setDefault(QLocale::c());
}

// Full scale is 2^19 = 524288 for 10 V. Bipolar, 262144 / 524288 * 10 = 5 V; unipolar, the code is
// first raised by 524288 and spread over twice the span, so raw 0 is 5 V. Gains 1, 2 and 3 then
// divide by 2, 4 and 8, giving 2.5 V for raw 0 at gain 1. Index 7 divides by 1.
TEST(RunsFunctions, VoltsOfARawCode) {
  struct Case {
    int32_t raw, gain, polarity;
    double volts;
  } const cases[] = {
      {262144, 0, 1, 5.0},   {0, 1, 0, 2.5},        {-524288, 0, 0, 0.0}, {262144, 1, 1, 2.5},
      {262144, 2, 1, 1.25},  {262144, 3, 1, 0.625}, {262144, 7, 1, 5.0},  {524287, 3, 0, 1.25},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(RawCodeToVolts(c.raw, c.gain, c.polarity), c.volts, 1e-5) << c.raw << " " << c.gain << " " << c.polarity;
  }
}

TEST(RunsFunctions, SingleReadRateRoundsHalvesToEven) {
  struct Case {
    uint32_t count, elapsed, rate;
  } const cases[] = {{23456, 10001, 2345}, {1, 15, 67}, {5, 2000, 2}, {7, 2000, 4}, {10, 1000, 10}};
  for (const Case& c : cases) EXPECT_EQ(SingleReadRate(c.count, c.elapsed), c.rate) << c.count << "/" << c.elapsed;
}

// ----- Start and Stop ----------------------------------------------------------

TEST_F(RunsTest, StartAndStopSetTheButtonsTimersAndRunState) {
  // Three counters and 24 lines are given so that Timer3, which polls the counters, and Timer4,
  // which polls the digital lines, have a reason to start.
  TForm1& f = Ready(16, 4, 3, 24);
  CalibrationAvailable = true;
  // Both save buttons are enabled first, so that finding them disabled after Start is the work of
  // Start in the single-value mode.
  f.SaveADPoti->setEnabled(true);
  f.SaveDAAbgleich->setEnabled(true);
  f.Button1Click();
  EXPECT_TRUE(f.Running);
  EXPECT_FALSE(f.Button1->isEnabled());
  EXPECT_TRUE(f.Button2->isEnabled());
  EXPECT_FALSE(f.Button38->isEnabled());
  EXPECT_FALSE(f.RadioGroup1->isEnabled());
  EXPECT_FALSE(f.btnBenchmarkADSingle->isEnabled());
  EXPECT_FALSE(f.SaveADPoti->isEnabled());
  EXPECT_FALSE(f.SaveDAAbgleich->isEnabled());
  EXPECT_TRUE(f.Timer1->isActive());
  EXPECT_EQ(f.Timer1->interval(), 250);
  EXPECT_FALSE(f.Timer2->isActive());
  EXPECT_TRUE(f.Timer3->isActive() && f.Timer4->isActive());
  EXPECT_EQ(f.Timer3->interval(), 100);
  EXPECT_EQ(f.Timer4->interval(), 100);

  // Stop also stops the acquisition in mode "Einzelwerte".
  f.Button2Click();
  EXPECT_FALSE(f.Running);
  for (QTimer* t : {f.Timer1, f.Timer2, f.Timer3, f.Timer4, f.Timer5}) EXPECT_FALSE(t->isActive()) << t->objectName().toStdString();
  // The configured state means that the measurement is still set up but no longer running, so the
  // next Start can follow without a new board selection.
  EXPECT_EQ(MeasurementStates[0].State, kMeasurementConfigured);
  EXPECT_TRUE(f.Button1->isEnabled() && f.Button38->isEnabled() && f.RadioGroup1->isEnabled() &&
              f.btnBenchmarkADSingle->isEnabled() && f.SaveADPoti->isEnabled() && f.SaveDAAbgleich->isEnabled());
  EXPECT_FALSE(f.Button2->isEnabled());

  // Without counters and lines their timers keep their states.
  f.CounterCount = 0;
  f.TTLCount = 0;
  f.Button1Click();
  EXPECT_FALSE(f.Timer3->isActive() || f.Timer4->isActive());
}

// Form alone adds no board entry, so nothing is selected. The start must leave before it touches
// the run state or the buttons.
TEST_F(RunsTest, StartWithoutASelectedBoardDoesNothing) {
  TForm1& f = Form();
  f.Button1Click();
  EXPECT_FALSE(f.Running);
  EXPECT_TRUE(f.Button1->isEnabled());
  EXPECT_FALSE(f.Button2->isEnabled());
}

TEST_F(RunsTest, AutomaticStartWithCalibrationLeavesTheSaveButtonsAndStopEnablesBoth) {
  TForm1& f = Ready();
  CalibrationAvailable = true;
  Automatic(f);  // disables the A/D trim's "Save"
  // Enabled by hand so that the check after Start can tell "left alone" from "disabled". In the
  // automatic mode Start does not touch this button, unlike in the single-value mode.
  f.SaveDAAbgleich->setEnabled(true);
  EXPECT_TRUE(f.Edit33->isEnabled() && f.Label41->isEnabled() && f.CheckBox70->isEnabled());
  EXPECT_FALSE(f.SaveADPoti->isEnabled());
  f.Button1Click();
  EXPECT_TRUE(f.SaveDAAbgleich->isEnabled());
  EXPECT_TRUE(f.Timer2->isActive());
  EXPECT_EQ(f.Timer2->interval(), 50);
  EXPECT_FALSE(f.Timer1->isActive());
  // Stop enables both save buttons, including the A/D one that the mode change had disabled,
  // although the automatic mode is still selected.
  f.Button2Click();
  EXPECT_TRUE(f.SaveADPoti->isEnabled() && f.SaveDAAbgleich->isEnabled());
  EXPECT_FALSE(Kernel().Running());

  // Going back to single values disables the rate box, its label and the external-clock box again,
  // as they matter just for the automatic acquisition.
  f.RadioButton5->setChecked(true);
  EXPECT_FALSE(f.Edit33->isEnabled() || f.Label41->isEnabled() || f.CheckBox70->isEnabled());
  EXPECT_TRUE(f.SaveADPoti->isEnabled());
}

// The bytes are compared in reverse, so H is the lowest one. At V = 0x20218 Start sets bit 1 of
// register 55 for the bipolar item (0x11 to 0x13) and clears it for the unipolar one (0x13 to
// 0x11); at 0x20217 the register stays as it was.
TEST_F(RunsTest, RegisterFiftyFiveFromTheByteReversedVersion) {
  // Version word bytes H M L = 18 02 02 give V = 0x20218; 17 02 02 give 0x20217.
  struct Case {
    int32_t versionWord;
    int rangeItem;
    int32_t before, after;
  } const cases[] = {{0x180202, 1, 0x11, 0x13}, {0x180202, 0, 0x13, 0x11}, {0x170202, 1, 0x11, 0x11},
                     {0x170202, 0, 0x13, 0x13}};
  TForm1& f = Ready();
  for (const Case& c : cases) {
    // Both registers are set anew before each Start on the same open board, which shows that the
    // version is taken at the start of the run and not just when the board is opened.
    Sim().SetRegister(11, c.versionWord);
    Sim().SetRegister(55, c.before);
    f.DARangeGroup->SetItemIndex(c.rangeItem);
    f.Button1Click();
    f.Button2Click();
    EXPECT_EQ(Sim().Register(55), c.after) << std::hex << c.versionWord << " item " << c.rangeItem;
  }
}

TEST_F(RunsTest, StartStoresTheRateAndProgramsTheClock) {
  TForm1& f = Ready();
  Automatic(f);
  f.Edit33->setText("$3E8");
  f.Button1Click();
  // "$3E8" is hexadecimal 1000. Bit 0 of the trigger mode is clear while the board's own clock
  // paces the scans and set when "externer Takt" is checked; the rate is stored in both cases.
  EXPECT_EQ(SampleRate, 1000u);
  EXPECT_DOUBLE_EQ(Kernel().ScanRate(), 1000.0);
  EXPECT_EQ(Kernel().TriggerMode() & 1, 0);
  f.Button2Click();

  f.Edit33->setText("500");
  f.CheckBox70->setChecked(true);  // "externer Takt"
  f.Button1Click();
  EXPECT_EQ(SampleRate, 500u);
  EXPECT_EQ(Kernel().TriggerMode() & 1, 1);
}

// The refusal shows in ADCount 0 and in the block timer staying off, without a message. The run
// itself goes on: counters and lines are still polled, and Stop is needed to get the Start button
// back.
TEST_F(RunsTest, RefusedStartLeavesTheRunWithoutBlockTimer) {
  TForm1& f = Ready(16, 4, 3, 24);
  Automatic(f);
  Sim().Fault().ADStartRefused = true;
  f.Button1Click();
  EXPECT_EQ(f.ADCount, 0);
  EXPECT_FALSE(f.Timer2->isActive());
  EXPECT_TRUE(f.Running);
  EXPECT_TRUE(f.Button2->isEnabled());
  EXPECT_TRUE(f.Timer3->isActive() && f.Timer4->isActive());
  EXPECT_TRUE(notices.Texts().empty());
  f.Button2Click();
  EXPECT_TRUE(f.Button1->isEnabled());
}

class RunsCounterModels : public RunsTest {
 protected:
  // The cases below refer to these boards by position: 0 is "standard", 1 the model with five
  // encoders, and 2 the one whose extension mask has bit 15 set.
  RunsCounterModels()
      : RunsTest({Profile("standard"), Custom("inkr4", "RQ/Inkr/4"), Custom("qfx", "vexaPCI/QF", 16, 1u << 15)}) {}
};

// Start fills one mode per counter into the board's row of CounterChannelTable. Mode 5 is the
// encoder mode: the standard board has it at indexes 1 and 2, the five-encoder model at 1..4, with
// index 0 following RadioGroup3. With the panel disabled all five follow RadioGroup3, and the
// counter extension gives 3 throughout.
TEST_F(RunsCounterModels, EncoderDecision) {
  struct Case {
    size_t board;
    bool panel8;
    int counterMode;
    std::vector<int> modes;
  } const cases[] = {
      {0, true, 0, {0, 5, 5, 0, 0}},   // two encoders
      {1, true, 1, {1, 5, 5, 5, 5}},   // five-encoder model
      {1, false, 1, {1, 1, 1, 1, 1}},  // encoder panel disabled
      {2, true, 1, {3, 3, 3, 3, 3}},   // counter extension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    TForm1& f = Ready(16, 4, 5, 0, false, static_cast<int32_t>(c.board));
    f.Panel8->setEnabled(c.panel8);
    f.RadioGroup3->SetItemIndex(c.counterMode);
    f.Button1Click();
    for (int k = 0; k < 5; ++k) EXPECT_EQ(CounterChannelTable[c.board][k].Mode, c.modes[static_cast<size_t>(k)]) << k;
    f.Button2Click();
    // Each case sets up its own board in its own window, so the old window goes before Ready is
    // called again.
    DestroyWindows();
  }
}

class RunsScanList : public RunsTest {
 protected:
  // Board 0 is run as the four-module type; board 1 has 64 inputs and bit 8 in its extension mask,
  // which the cases treat as a second converter.
  RunsScanList() : RunsTest({Profile("zentrix"), Custom("dual64", "vexaPCI/64", 64, 1u << 8)}) {}
};

TEST_F(RunsScanList, ChannelCountAndPairedConverterEntries) {
  struct Entry {
    bool second;
    int32_t channel;
  };
  // Builds the expected scan order: the first converter's channels, then the second's, whose
  // numbers start again at 0. firstThenSecond(8, 8) is channels 0..7 on the first and 0..7 on the
  // second, 16 entries in all.
  auto firstThenSecond = [](int32_t first, int32_t second) {
    std::vector<Entry> e;
    for (int32_t c = 0; c < first; ++c) e.push_back({false, c});
    for (int32_t c = 0; c < second; ++c) e.push_back({true, c});
    return e;
  };
  // adCount is what the window counts, entries what the board is given, and the two can differ:
  // the dual converter in "Differenz" keeps 32 channels but scans 16 entries. On the four-module
  // board it is the 16-bit choice that splits the list; in 12 bit the 32 channels stay on the
  // first converter.
  struct Case {
    const char* what;
    int32_t board;
    int kind;  // "Messart"
    bool sixteenBit;
    int32_t adCount;
    std::vector<Entry> entries;
  } const cases[] = {
      {"four-module, 16 bit", 0, 0, true, 32, firstThenSecond(16, 16)},
      {"four-module, 16 bit, Differenz", 0, 1, true, 16, firstThenSecond(8, 8)},
      {"four-module, 12 bit", 0, 0, false, 32, firstThenSecond(32, 0)},
      {"dual ADC, 64 inputs", 1, 0, false, 32, firstThenSecond(16, 16)},
      {"dual ADC, 64 inputs, Differenz", 1, 1, false, 32, firstThenSecond(8, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TForm1& f = Ready(32, 8, 0, 0, c.board == 0, c.board);
    Automatic(f);
    f.RadioGroup2->SetItemIndex(c.kind);
    (c.sixteenBit ? f.rbtnADC16Bit : f.rbtnADC12Bit)->setChecked(true);
    f.Button1Click();
    EXPECT_EQ(f.ADCount, c.adCount);
    const auto& taken = Sim(static_cast<size_t>(c.board)).Acquisition().Entries();
    // Must be an ASSERT, because the loop indexes the expected list with positions from the taken
    // one.
    ASSERT_EQ(taken.size(), c.entries.size());
    for (size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i].SecondBank, c.entries[i].second) << i;
      EXPECT_EQ(taken[i].ChannelWord, c.entries[i].channel) << i;
      EXPECT_EQ(taken[i].FlagsWord, 0x200000);
      EXPECT_EQ(taken[i].BufferSize, 1024);
      EXPECT_EQ(taken[i].HalfBufferSize, 512);
      EXPECT_EQ(taken[i].OptionsWord, 0x800000);
    }
    f.Button2Click();
    DestroyWindows();
  }
}

// Bits 0 and 1 carry the D/A range and bit 2 the input mode. Without a "Messart" item bit 2 keeps
// its old value: 0x4 with the bipolar range becomes 0x7 and with the unipolar one stays 0x4, while
// 0x3 drops to 0x0.
TEST_F(RunsScanList, FourModuleInputModeAndRangeInRegisterFour) {
  struct Case {
    int kind;  // -1: no "Messart" item selected
    int rangeItem;
    int32_t before, after;
  } const cases[] = {{0, 0, 0x7, 0x0}, {1, 1, 0x0, 0x7}, {-1, 1, 0x4, 0x7}, {-1, 0, 0x4, 0x4}, {-1, 0, 0x3, 0x0}};
  TForm1& f = Ready(32, 8, 0, 0, true);
  for (const Case& c : cases) {
    Sim().SetRegister(4, c.before);
    f.RadioGroup2->SetItemIndex(c.kind);
    f.DARangeGroup->SetItemIndex(c.rangeItem);
    f.Button1Click();
    f.Button2Click();
    EXPECT_EQ(Sim().Register(4) & 0x7, c.after) << "kind " << c.kind << " range " << c.rangeItem;
  }
}

// ----- single values -----------------------------------------------------------

TEST_F(RunsTest, SingleValuesShowTheRunningAverageOfWhatTheInputsCarry) {
  TForm1& f = Ready(16, 4);
  f.ChannelPolarity[1] = 0;  // unipolar
  f.ChannelGain[1] = 1;
  f.ChannelGain[2] = 7;      // not in the list: factor 1
  // Bar positions are hundredths of a volt with the sign turned round, since the top of the bar is
  // its minimum: -500 is +5.00 V and 1000 is -10 V.
  f.TrackBar[1]->setValue(-500);  // +5.00 V on D/A 0, read back on inputs 0 and 8
  f.Button1Click();

  // Asks the signal model for the code at the moment of the last single read, so the displayed
  // text can be compared exactly. The range code has two gain bits, hence the mask: index 7 is
  // read with gain 3.
  auto code = [&](int32_t c) {
    return Sim().Signals().InputCode(c, RangeCode(f.ChannelGain[c] & 3, f.ChannelPolarity[c]),
                                     Sim().Signals().LastSingleReadMicros());
  };
  auto volts = [&](int32_t c, int32_t raw) { return RawCodeToVolts(raw, f.ChannelGain[c], f.ChannelPolarity[c]); };

  // Only the last channel's read moment is known afterwards: read one
  // channel per run to compare exactly.
  f.EnableADChannels(1);
  f.Timer1Timer();
  const double first = volts(0, code(0));
  EXPECT_NEAR(first, 5.0, 0.01);
  EXPECT_EQ(f.Edit[1]->text(), FormatADValue(first));

  f.TrackBar[1]->setValue(-300);  // 3 V: the box shows the mean of both
  // Steps the simulated clock by 250 ms, the interval of Timer1; the tick itself is called
  // directly.
  clock.Advance(250000);
  f.Timer1Timer();
  const double second = volts(0, code(0));
  EXPECT_EQ(f.Edit[1]->text(), FormatADValue((first + second) / 2));
  EXPECT_NEAR((first + second) / 2, 4.0, 0.01);

  // All channels: the volts formula gives the input voltage back in every
  // range (input 1: unipolar, gain 1), gain index 7 scales by 1.
  f.Button2Click();
  f.EnableADChannels(16);
  f.Button1Click();
  f.Timer1Timer();
  EXPECT_NEAR(QLocale::c().toDouble(f.Edit[9]->text()), 3.0, 0.01);    // input 8: D/A 0 once more
  EXPECT_NEAR(QLocale::c().toDouble(f.Edit[2]->text()), 0.0, 0.01);
  EXPECT_NEAR(QLocale::c().toDouble(f.Edit[3]->text()), 0.0, 0.01);
  // An input at 0 V may read slightly to either side, so just the presence of a sign is checked.
  EXPECT_TRUE(f.Edit[3]->text().startsWith('+') || f.Edit[3]->text().startsWith('-'));
}

TEST_F(RunsTest, ShowBinaryInSingleValuesShowsTheRawCode) {
  TForm1& f = Ready(16, 4);
  f.ChannelPolarity[0] = 0;       // unipolar: -10 V saturates at code -2^19
  f.TrackBar[1]->setValue(1000);  // -10 V on D/A 0
  f.chkShowBinary->setChecked(true);
  f.Button1Click();
  EXPECT_TRUE(Binary->isVisible());
  f.Timer1Timer();
  // The hex text is the code extended to 32 bits: -2^19 = -524288 is FFF80000. Shifted for the
  // pattern view the same code is 0, so its label shows zeros throughout.
  EXPECT_EQ(f.Edit[1]->text(), "FFF80000");
  EXPECT_EQ(Binary->Label[1]->text(), "00000 00-00-0000 00000000 000");
  EXPECT_EQ(Binary->Label[17]->text(), kBinaryStartText);  // beyond the board's 16 inputs

  // An automatic start hides the window; it keeps its texts.
  f.Button2Click();
  Automatic(f);
  f.Button1Click();
  EXPECT_FALSE(Binary->isVisible());
  EXPECT_EQ(Binary->Label[1]->text(), "00000 00-00-0000 00000000 000");
}

// ----- block data --------------------------------------------------------------

TEST_F(RunsTest, BlockTickWaitsForTwoScansAndFetchesAtMost2048) {
  TForm1& f = Ready(16, 4);
  Automatic(f);
  f.chkShowBinary->setChecked(true);
  // Larger than the 5000 scans that pile up below, so the long wait does not overrun the buffer
  // and the tick has a backlog to cut at 2048.
  Kernel().BufferScans = 8192;
  f.Edit33->setText("10");  // a scan every 100 ms
  f.Button1Click();
  ASSERT_TRUE(f.Timer2->isActive());

  // A move during the run waits for the first fetching tick.
  const QString label = f.DAText[1]->text();
  f.TrackBar[1]->setValue(-500);
  EXPECT_EQ(f.DAText[1]->text(), label);
  EXPECT_EQ(Sim().Signals().OutputCode(0), 0);

  // One scan ready: nothing shown, nothing written, the timer stays on.
  clock.Advance(150000);
  f.Timer2Timer();
  EXPECT_EQ(Kernel().ScansDelivered(), 0u);
  EXPECT_EQ(f.Edit[1]->text(), "-");
  EXPECT_EQ(Sim().Signals().OutputCode(0), 0);
  EXPECT_TRUE(f.DAChanged);
  EXPECT_TRUE(f.Timer2->isActive());
  // The busy mark must be released on this early way out too, or the later ticks could not do
  // their work.
  EXPECT_FALSE(TimerBusy2);

  // 5000 ready: 2048 fetched, the last of them shown, the outputs written.
  // (The model forms a scan's words when they are fetched.)
  clock.Advance(500000000);
  // Scans are numbered from 0, so after 4096 delivered scans the last one is 4095. The expected
  // code is formed for that scan's own time; inputs 0 and 8 carry D/A 0, and input 15 has nothing
  // driving it.
  auto expectLastFrame = [&](uint64_t scan) {
    for (int32_t c : {0, 8, 15}) {
      const int32_t raw = Sim().Signals().InputCode(c, RangeCode(0, 1), Kernel().ScanMicros(scan));
      EXPECT_EQ(f.Edit[static_cast<size_t>(c + 1)]->text(), FormatADValue(AD_CodeToVolts(raw))) << c;
      EXPECT_EQ(Binary->Label[static_cast<size_t>(c + 1)]->text(),
                FormatBinary24(ShiftRawValue(static_cast<uint32_t>(raw), 12)));
    }
  };
  // This first fetching tick also writes the waiting D/A move and clears DAChanged. The shown
  // inputs are compared after the next tick, when output 0 has its 5 V from the start of the
  // block.
  f.Timer2Timer();
  EXPECT_EQ(Kernel().ScansDelivered(), 2048u);
  EXPECT_EQ(f.DAText[1]->text(), "+5.00");
  EXPECT_EQ(Sim().Signals().OutputCode(0), DA_VoltsToCode(5.0f));
  EXPECT_FALSE(f.DAChanged);

  // The frames beyond 2048 come with the next ticks, with D/A 0 read back
  // on inputs 0 and 8.
  f.Timer2Timer();
  EXPECT_EQ(Kernel().ScansDelivered(), 4096u);
  expectLastFrame(4095);
  EXPECT_NEAR(QLocale::c().toDouble(f.Edit[9]->text()), 5.0, 0.01);
  EXPECT_NEAR(QLocale::c().toDouble(f.Edit[16]->text()), 0.0, 0.01);
  EXPECT_TRUE(notices.Texts().empty());
}

TEST_F(RunsTest, BlockErrorStops) {
  struct Case {
    const char* message;
    bool invalidStatus;
  } const cases[] = {{"Fehler: Kein gültiger AD-Status ausgelesen", true}, {"Fehler: Überlauf ist aufgetreten", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The messages are compared as a whole list, so those of the previous case must be gone.
    notices.Clear();
    TForm1& f = Ready(16, 4, 3, 24);
    Automatic(f);
    f.Button1Click();
    ASSERT_TRUE(f.Timer2->isActive());
    if (c.invalidStatus) {
      Sim().Fault().ADStatusNeverAnswered = true;
    } else {
      // The window's entries end AllSingle, under which alone the library
      // reports an overflow; a list that keeps it shows the board falling
      // behind its 1024-scan buffer.
      ADScanLists[0].AllSingle = 1;
      // Three seconds pass without a fetch. A buffer of 1024 scans overruns in that time at any
      // rate above about 341 scans a second.
      clock.Advance(3000000);
    }
    f.Timer2Timer();
    EXPECT_EQ(notices.Texts(), std::vector<std::string>{c.message});
    EXPECT_FALSE(f.Running);
    EXPECT_FALSE(TimerBusy2);
    EXPECT_FALSE(f.Timer2->isActive());
    EXPECT_FALSE(Kernel().Running());
    EXPECT_TRUE(f.Button1->isEnabled() && f.Button38->isEnabled() && f.RadioGroup1->isEnabled() &&
                f.btnBenchmarkADSingle->isEnabled());
    EXPECT_FALSE(f.Button2->isEnabled());
    // The line timers keep firing and do nothing.
    EXPECT_TRUE(f.Timer3->isActive() && f.Timer4->isActive());
    // A marker text: the tick would replace it with a hex value if it still read the counters
    // after the error had ended the run.
    f.Counter[1]->setText("x");
    f.Timer3Timer();
    EXPECT_EQ(f.Counter[1]->text(), "x");
    EXPECT_TRUE(f.Timer3->isActive());
    // The fault is taken back and the board closed, so that the next case can open board 0 again
    // and get valid status answers.
    Sim().Fault().ADStatusNeverAnswered = false;
    DestroyWindows();
    CloseBoard(0);
  }
}

// ----- counters and digital lines ---------------------------------------------

TEST_F(RunsTest, CounterBoxesShowEightHexDigits) {
  TForm1& f = Ready(16, 4, 3, 0);
  f.Button1Click();
  f.Timer3Timer();
  for (int k = 1; k <= 3; ++k) {
    const QString text = f.Counter[static_cast<size_t>(k)]->text();
    // Nine characters are the "+" and eight hex digits. Box 4 lies beyond the board's three
    // counters and must not be filled.
    EXPECT_TRUE(text.size() == 9 && text.startsWith('+')) << text.toStdString();
  }
  EXPECT_TRUE(f.Counter[4]->text().isEmpty() || !f.Counter[4]->text().startsWith('+'));
  // A failed read shows the failure value.
  Sim().Fault().StopAfterWords = 0;
  f.Timer3Timer();
  EXPECT_EQ(f.Counter[1]->text(), "+55000000");
}

TEST_F(RunsTest, LinesOfOtherBoardsOneReadAndEightWritesPerPort) {
  TForm1& f = Ready(16, 4, 0, 32);
  // The boxes are laid out in blocks: 1..32 show the inputs, 33..36 choose the direction of
  // PA..PD, and 37..68 hold the output bits, eight per port. PA's output bits are thus 37..44 and
  // PD's 61..68.
  f.CheckBox[33]->setChecked(true);  // PA outputs, read back on PB
  f.CheckBox[36]->setChecked(true);  // PD is never written on these boards
  const int pattern = 0x5A;
  for (int i = 0; i < 8; ++i) {
    f.CheckBox[static_cast<size_t>(37 + i)]->setChecked(((pattern >> i) & 1) != 0);
    f.CheckBox[static_cast<size_t>(61 + i)]->setChecked(true);
  }
  f.Button1Click();
  // Taken after Start, so that commands sent by the set-up do not enter the counts for the tick.
  const size_t reads = CommandCount(kVecReadPort), writes = CommandCount(kVecWritePort);
  f.Timer4Timer();
  EXPECT_EQ(CommandCount(kVecReadPort) - reads, 1u);
  // Eight writes are one for each bit of PA. PD is also marked as output with its bits set, and
  // any write for it would raise the count.
  EXPECT_EQ(CommandCount(kVecWritePort) - writes, 8u);
  EXPECT_EQ(Sim().Signals().PortValue(0) & 0xFF, pattern);

  // The second tick reads the lines after the first has driven PA, so PB, in boxes 9..16, shows
  // 0x5A: bits 1, 3, 4 and 6 set.
  f.Timer4Timer();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.CheckBox[static_cast<size_t>(9 + i)]->isChecked(), ((pattern >> i) & 1) != 0) << i;
  // Lines 25..32 take bits 24..31 of a 24-bit word.
  for (int line = 25; line <= 32; ++line) EXPECT_FALSE(f.CheckBox[static_cast<size_t>(line)]->isChecked()) << line;

  // A failed read: every input shows set, the other bits are written as one.
  Sim().Fault().PortReadNeverAnswered = true;
  f.Timer4Timer();
  for (int line = 1; line <= 32; ++line) EXPECT_TRUE(f.CheckBox[static_cast<size_t>(line)]->isChecked()) << line;
  // The written port keeps its pattern although the read failed, because PA's own bits come from
  // the output boxes and not from the word read.
  EXPECT_EQ(Sim().Signals().PortValue(0) & 0xFF, pattern);
}

TEST_F(RunsScanList, FourModuleLinesReadBothPortWordsAndWriteEachPortAfreshEightTimes) {
  TForm1& f = Ready(32, 8, 0, 8, true);
  f.CheckBox[33]->setChecked(true);  // PA outputs, read back on PB
  f.CheckBox[34]->setChecked(false);  // the board display made PB an output too
  f.CheckBox[35]->setChecked(true);  // PC: port word 1, though the board has 8 lines
  // Even bits set give 1 + 4 + 16 + 64 = 0x55. PC's output boxes are left alone.
  for (int i = 0; i < 8; ++i) f.CheckBox[static_cast<size_t>(37 + i)]->setChecked(i % 2 == 0);
  f.Button1Click();
  const size_t reads = CommandCount(kVecReadPort), writes = CommandCount(kVecWritePort);
  f.Timer4Timer();
  EXPECT_EQ(CommandCount(kVecReadPort) - reads, 2u + 2u);
  // Two output ports, PA and PC, with eight writes each.
  EXPECT_EQ(CommandCount(kVecWritePort) - writes, 16u);
  EXPECT_EQ(Sim().Signals().PortValue(0) & 0xFF, 0x55);

  // With 8 lines all sixteen boxes of port word 0 are updated, none from
  // port word 1.
  f.Timer4Timer();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(f.CheckBox[static_cast<size_t>(1 + i)]->isChecked(), i % 2 == 0) << i;
    EXPECT_EQ(f.CheckBox[static_cast<size_t>(9 + i)]->isChecked(), i % 2 == 0) << i;
    EXPECT_FALSE(f.CheckBox[static_cast<size_t>(17 + i)]->isChecked()) << i;
  }
}

TEST_F(RunsTest, DirectionBoxesChooseInputOrOutputBoxesPerPort) {
  TForm1& f = Form();
  f.CheckBox[33]->setChecked(true);
  // For port p the inputs start at box 1 + 8p and the outputs at 37 + 8p. Just one of the two
  // groups is enabled: with PA switched to output, boxes 37..44 are usable and 1..8 are not.
  for (int p = 0; p < 4; ++p) {
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(f.CheckBox[static_cast<size_t>(37 + 8 * p + i)]->isEnabled(), p == 0) << p;
      EXPECT_EQ(f.CheckBox[static_cast<size_t>(1 + 8 * p + i)]->isEnabled(), p != 0) << p;
    }
  }
}

// ----- D/A track bars and channel settings -------------------------------------

TEST_F(RunsTest, TrackBarPositionsGiveLabelsAndCodes) {
  TForm1& f = Ready(16, 2);
  // The bar is disabled, but setValue still moves it, so this shows that a position beyond DACount
  // gives "n/a" and reaches no output.
  f.TrackBar[3]->setValue(-500);  // beyond the board's two outputs
  f.Button1Click();               // full D/A resolution, outputs 1 and 2 written
  EXPECT_EQ(f.DAText[1]->text(), "+0.00");
  EXPECT_EQ(f.DAText[3]->text(), "n/a");
  EXPECT_EQ(Sim().Signals().OutputCode(2), 0);
  // A volt is 52428.8 codes: position -1 is 0.01 V, 524.288, and gives 524. +10 V would be 524288,
  // one more than the highest code, and is held at 0x7FFFF; -10 V fits exactly.
  struct Case {
    int position;
    const char* label;
    int32_t code;
  } const cases[] = {{-1000, "+10.00", 0x7FFFF}, {1000, "-10.00", -524288}, {-1, "+0.01", 524}, {0, "+0.00", 0}};
  for (const Case& c : cases) {
    // Qt signals a change of value just when the value differs, so neighbouring cases need
    // different positions for the label and the output to be updated.
    f.TrackBar[2]->setValue(c.position);
    EXPECT_EQ(f.DAText[2]->text(), c.label) << c.position;
    EXPECT_EQ(Sim().Signals().OutputCode(1), c.code) << c.position;
  }
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  f.TrackBar[2]->setValue(-1);
  EXPECT_EQ(f.DAText[2]->text(), "+0,01");
}

TEST_F(RunsTest, TrackBarThumbGoesUpWithUpPageUpAndTheWheelTurnedUp) {
  TForm1& f = Ready(16, 2);
  QSlider* bar = f.TrackBar[1];
  const int page = bar->pageStep();
  // Sends a wheel event to the middle of the bar; sendEvent returns after it has been handled, so
  // the value can be checked straight away. A delta of 120 is one notch, positive when turned up.
  const auto wheel = [bar](int delta) {
    const QPointF at(bar->width() / 2.0, bar->height() / 2.0);
    QWheelEvent event(at, bar->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar, &event);
  };
  // Up is towards the minimum, which is at the top: a lower position, a
  // higher output voltage.
  struct Case {
    const char* Input;
    std::function<void()> Act;
    int Position;
  } const cases[] = {
      {"Up", [bar] { QTest::keyClick(bar, Qt::Key_Up); }, -1},
      {"Down", [bar] { QTest::keyClick(bar, Qt::Key_Down); }, 1},
      {"Page Up", [bar] { QTest::keyClick(bar, Qt::Key_PageUp); }, -page},
      {"Page Down", [bar] { QTest::keyClick(bar, Qt::Key_PageDown); }, page},
      {"wheel up", [&wheel] { wheel(120); }, -QApplication::wheelScrollLines()},
      {"wheel down", [&wheel] { wheel(-120); }, QApplication::wheelScrollLines()},
      // A click on the groove above the thumb steps towards the top end.
      {"click at the top", [bar] { QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 3)); }, -page},
  };
  for (const Case& c : cases) {
    // Every input is measured from the middle position, so its result is the step itself.
    bar->setValue(0);
    c.Act();
    EXPECT_EQ(bar->value(), c.Position) << c.Input;
  }
  bar->setValue(0);
  QTest::keyClick(bar, Qt::Key_Up);
  EXPECT_EQ(f.DAText[1]->text(), "+0.01");
}

TEST_F(RunsTest, ChannelSettingsDialogEditsOneChannelAndResetRestoresAll) {
  TForm1& f = Ready();
  // Runs while the dialog is open: it first checks that the boxes show the channel's present
  // settings (gain 0, bipolar, oversampling 0) and then picks others. The cast needs the dialog to
  // be TChannelSettings, which the object name confirms afterwards.
  modals.OnShow = [](QDialog& d) {
    auto& s = static_cast<TChannelSettings&>(d);
    EXPECT_EQ(s.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(s.ComboBox2->currentIndex(), 1);
    EXPECT_EQ(s.ComboBox3->currentIndex(), 0);
    s.ComboBox1->setCurrentIndex(3);
    s.ComboBox2->setCurrentIndex(0);
    s.ComboBox3->setCurrentIndex(4);
  };
  f.Button[10]->click();  // channel 5
  ASSERT_EQ(modals.Dialogs.size(), 1u);
  EXPECT_EQ(modals.Dialogs[0].ObjectName, "ChannelSettings");
  EXPECT_EQ(f.ChannelGain[5], 3);
  EXPECT_EQ(f.ChannelPolarity[5], 0);
  EXPECT_EQ(f.ChannelOversampling[5], 4);
  EXPECT_EQ(f.ChannelGain[4], 0);

  // The handler finds the channel through the button passed to it. With a button outside the
  // channel set it beeps and opens no dialog, so the dialog count stays at 1.
  f.Button5Click(f.Button1);  // not a channel button
  EXPECT_EQ(modals.Beeps, std::vector<uint32_t>{0});
  EXPECT_EQ(modals.Dialogs.size(), 1u);

  // Covers all 32 channels and not just the edited one, since Ready relies on this reset for its
  // start settings.
  f.Button37->click();
  for (int c = 0; c < 32; ++c) {
    EXPECT_EQ(f.ChannelGain[c], 0);
    EXPECT_EQ(f.ChannelPolarity[c], 1);
    EXPECT_EQ(f.ChannelOversampling[c], 0);
  }
}

// Button40 lengthens the interval of Timer1 by 1 ms and Button41 shortens it, and Edit33 then
// shows ten times the interval: 251 gives 2510, and two steps back to 249 give 2490.
TEST_F(RunsTest, UnwiredIntervalButtons) {
  TForm1& f = Form();
  f.Timer1->setInterval(250);
  f.Button40Click();
  EXPECT_EQ(f.Timer1->interval(), 251);
  EXPECT_EQ(f.Edit33->text(), "2510");
  f.Button41Click();
  f.Button41Click();
  EXPECT_EQ(f.Edit33->text(), "2490");
}

// ----- single-read benchmark ---------------------------------------------------

TEST_F(RunsTest, BenchmarkReadsForTenSecondsAndRestoresTheButtons) {
  TForm1& f = Ready();
  const uint64_t before = Now();
  f.btnBenchmarkADSingle->click();
  // Now counts microseconds of simulated time, so the ten seconds of the benchmark are 10000000.
  EXPECT_GT(Now() - before, 10000000u);
  bool ok = false;
  EXPECT_GT(f.edtAvgSingleADSpeed->text().toUInt(&ok), 0u);
  EXPECT_TRUE(ok);
  EXPECT_EQ(f.lblBenchMarkState->text(), "Running...");
  EXPECT_FALSE(f.lblBenchMarkState->isVisible());
  EXPECT_TRUE(f.btnBenchmarkADSingle->isEnabled() && f.Button1->isEnabled());
  EXPECT_FALSE(f.Button2->isEnabled());

  // A failing read ends the loop at once and is counted: one read in about
  // two seconds of waiting rounds to 0.
  Sim().Fault().StopAfterWords = 0;
  f.btnBenchmarkADSingleClick();
  // One read in 2000 ms is 0.5 reads a second, and the half goes to the even 0.
  EXPECT_EQ(f.edtAvgSingleADSpeed->text(), "0");
  EXPECT_TRUE(f.btnBenchmarkADSingle->isEnabled());
}

TEST_F(RunsTest, BenchmarkWithoutAnOpenBoardChangesNothing) {
  TForm1& f = Form();
  f.btnBenchmarkADSingleClick();  // nothing selected
  // Adds an entry without opening the board, so the second click gets past the selection and ends
  // at the check for an open board. Both ways out must come before the state label or the buttons
  // are changed.
  f.AddBoardEntry("board", 0);
  f.RadioGroup1->SetItemIndex(0);
  f.btnBenchmarkADSingleClick();  // selected, not open
  EXPECT_TRUE(f.edtAvgSingleADSpeed->text().isEmpty());
  EXPECT_TRUE(f.lblBenchMarkState->text().isEmpty());
  EXPECT_TRUE(f.Button1->isEnabled());
}

}  // namespace
