// The window's trims over simulated boards: the potentiometer words sent
// through kernel registers 30 and 31, the step buttons and their limits, the
// board class that decides what the second potentiometer device carries, Save
// into the board's flash with the timers and buttons held, both Default
// tables, and the trims found again after a new start on the same board.
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/app/WindowFixture.h"
#include "board/DSPCommands.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/DSPFunctions.h"
#include "sim/SimSignals.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kInfoBlockInFlash = 0x1000;  // the block's byte 0 in the flash
constexpr size_t kDAType = 112 + 1;           // the D/A group's type byte in the block

// A host command the board took, with the data words written after it.
struct SentCommand {
  int32_t Vector;
  std::vector<int32_t> Words;
};

// The standard board with another D/A converter variant.
sim::BoardProfile WithDAType(const std::string& profile, uint8_t daType) {
  sim::BoardProfile p = *sim::FindProfile(profile);
  p.Name = profile + "-da" + std::to_string(daType);
  p.InfoBlock[kDAType] = daType;
  return p;
}

class TrimsTest : public WindowFixture {
 protected:
  static constexpr int32_t kStandard = 0, kVelta = 1, kNewGen = 2, kDAType1 = 3;

  TrimsTest()
      : WindowFixture({Profile("standard"), Profile("velta8"), Profile("newgen"), WithDAType("standard", 1)}) {}

  // Opens the board with the function library, lists and selects it, and
  // fills its trim rows as the board display does: both tables from the
  // board information record (Min 0, Max 255, Stored = Current = low byte),
  // "ADC Unit A" selected, unit A's positions and DAC A's fine gain and
  // offset shown, each changed field sending its words.
  TForm1& Select(int32_t board, TForm1& form) {
    EXPECT_EQ(OpenBoard(board), 1);
    form.AddBoardEntry("board " + std::to_string(board), board);
    form.RadioGroup1->SetItemIndex(form.EntryCount() - 1);
    TBoardInfo info;
    ReadBoardInfo(board, info);
    for (size_t i = 0; i < 4; ++i) {
      for (size_t j = 0; j < 4; ++j) {
        const int32_t ad = info.ADPotentiometers[i][j] & 0xFF, da = info.DACalibration[i][j] & 0xFF;
        form.ADPotiTable[board][i][j] = {ad, ad, 255, 0};
        form.DACalTable[board][i][j] = {da, da, 255, 0};
      }
    }
    form.cbbADCConverter->setCurrentIndex(0);
    for (size_t p = 0; p < 4; ++p) form.ADPotiValue[p]->setText(QString::number(form.ADPotiTable[board][0][p].Current));
    form.FineGainDAC->setText(QString::number(form.DACalTable[board][0][0].Current));
    form.OffsetDAC->setText(QString::number(form.DACalTable[board][0][1].Current));
    return form;
  }
  TForm1& Select(int32_t board) { return Select(board, CreateWindows()); }

  // The host commands of a board since its log was started.
  std::vector<SentCommand> Commands(size_t board) {
    std::vector<SentCommand> commands;
    for (const sim::Access& a : Sim(board).AccessLog()) {
      if (!a.Write) continue;
      if (a.Offset == sim::kHCVR) {
        commands.push_back({static_cast<int32_t>((a.Value & 0xFF00) | ((a.Value >> 1) & 0x7F)), {}});
      } else if (a.Offset == sim::kHDATA && !commands.empty()) {
        commands.back().Words.push_back(static_cast<int32_t>(a.Value & 0xFFFFFF));
      }
    }
    return commands;
  }
  // Kernel register traffic, each access as {N} for a read and {N, value}
  // for a write.
  std::vector<std::vector<int32_t>> RegisterTraffic(size_t board) {
    std::vector<std::vector<int32_t>> traffic;
    for (const SentCommand& c : Commands(board)) {
      if (c.Vector == dsp::kVecReadRegister || c.Vector == dsp::kVecWriteRegister) traffic.push_back(c.Words);
    }
    return traffic;
  }
  // The potentiometer words that reached the board, in order.
  std::vector<int32_t> WordsSent(size_t board) {
    std::vector<int32_t> words;
    for (const auto& access : RegisterTraffic(board)) {
      if (access.size() == 2 && access[0] == 31) words.push_back(access[1]);
    }
    return words;
  }
  // The flash bytes written, as {block offset, byte}.
  std::vector<std::pair<int32_t, int32_t>> FlashWrites(size_t board) {
    std::vector<std::pair<int32_t, int32_t>> writes;
    for (const SentCommand& c : Commands(board)) {
      if (c.Vector == dsp::kVecSetup && c.Words.size() == 3 && c.Words[0] == dsp::kCmdWriteFlashByte) {
        writes.emplace_back(c.Words[1], c.Words[2]);
      }
    }
    return writes;
  }
  uint8_t FlashByte(size_t board, size_t offset) { return Sim(board).Flash()[kInfoBlockInFlash + offset]; }
};

// --- potentiometer words ------------------------------------------------------------

TEST_F(TrimsTest, WordsAreBuiltFromTheTablesAndOnlyChangedOnesAreSent) {
  TForm1& form = Select(kStandard);
  form.ADPotiValue[0]->setText("99");  // what a field shows plays no part
  // Unit A's positions and DAC A's entries, set in the tables only.
  const int32_t a[4] = {128, 127, 30, 40};
  const int32_t b[4] = {64, 200, 77, 88};
  for (size_t k = 0; k < 4; ++k) {
    form.ADPotiTable[kStandard][0][k].Current = a[k];
    form.DACalTable[kStandard][0][k].Current = b[k];
  }
  Sim().SetRegister(30, 0x200005);      // bit 21 left set: R clears it, keeps the rest
  StartLog(kStandard);
  form.ADPoti0ValueChange();

  // Words 2 and 3 carry the second device's field of address 0 again.
  const int32_t expected[4] = {0x10080, 0x7217F, 30 + 512 + 1024 * 64, 40 + 768 + 1024 * 64};
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(PotiWordCache[k], expected[k]) << "word " << k;
  const std::vector<std::vector<int32_t>> once = {{30}};
  std::vector<std::vector<int32_t>> traffic = once;
  for (int32_t w : expected) traffic.insert(traffic.end(), {{30, 0x200005}, {31, w}, {30, 0x5}});
  EXPECT_EQ(RegisterTraffic(kStandard), traffic);
  const sim::SimSignals& pots = Sim(kStandard).Signals();
  for (int wiper = 0; wiper < 4; ++wiper) EXPECT_EQ(pots.Wiper(0, wiper), a[wiper]);
  EXPECT_EQ(pots.Wiper(1, 0), 64);
  EXPECT_EQ(pots.Wiper(1, 1), 200);
  EXPECT_EQ(pots.Wiper(1, 2), sim::SimSignals::kWiperMid) << "never addressed";
  EXPECT_EQ(pots.Wiper(1, 3), sim::SimSignals::kWiperMid);

  // Unchanged words: register 30 is read, nothing is written.
  StartLog(kStandard);
  form.ADPoti0ValueChange();
  EXPECT_EQ(RegisterTraffic(kStandard), once);

  // Only the word that holds a changed position is sent.
  StartLog(kStandard);
  form.ADPotiTable[kStandard][0][2].Current = 31;
  form.ADPoti0ValueChange();
  EXPECT_EQ(WordsSent(kStandard), std::vector<int32_t>{31 + 512 + 1024 * 64});
}

TEST_F(TrimsTest, StepsStayWithinTheLimitsAndSendOnlyTheirWord) {
  TForm1& form = Select(kStandard);
  using Step = void (TForm1::*)(QObject*);
  const struct {
    Step Handler;
    size_t Poti;
    int32_t From, To;
  } cases[] = {
      {&TForm1::SetADPoti0BalanceUpClick, 0, 10, 11},    {&TForm1::SetADPoti0BalanceDownClick, 0, 10, 9},
      {&TForm1::SetADPoti1BalanceUpClick, 1, 254, 255},  {&TForm1::SetADPoti1BalanceUpClick, 1, 255, 255},
      {&TForm1::SetADPoti2BalanceDownClick, 2, 1, 0},    {&TForm1::SetADPoti2BalanceDownClick, 2, 0, 0},
      {&TForm1::SetADPoti3BalanceUpClick, 3, 100, 101},  {&TForm1::SetADPoti3BalanceDownClick, 3, 100, 99},
      {&TForm1::SetADPoti2BalanceUpClick, 2, 7, 8},      {&TForm1::SetADPoti1BalanceDownClick, 1, 7, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "poti " << c.Poti << " from " << c.From);
    TTrimEntry& e = form.ADPotiTable[kStandard][0][c.Poti];
    e.Current = c.From;
    form.ADPotiValue[c.Poti]->setText(QString::number(c.From));
    StartLog(kStandard);
    (form.*c.Handler)(nullptr);
    EXPECT_EQ(e.Current, c.To);
    EXPECT_EQ(form.ADPotiValue[c.Poti]->text(), QString::number(c.To));
    if (c.To == c.From) {
      EXPECT_TRUE(Commands(kStandard).empty()) << "an unchanged text runs nothing";
    } else {
      ASSERT_EQ(WordsSent(kStandard).size(), 1u);
      EXPECT_EQ(WordsSent(kStandard)[0] & 0x3FF, c.To + 256 * static_cast<int32_t>(c.Poti));
    }
  }
}

// What the second device carries: unit B on class-1 boards, DAC A elsewhere.
TEST_F(TrimsTest, SecondDeviceCarriesUnitBOnClassOneBoardsAndDacAOnOthers) {
  const struct {
    int32_t Board;
    bool UnitBSent, DacASent;
  } cases[] = {{kVelta, true, false}, {kStandard, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << c.Board);
    TForm1& form = Select(c.Board);
    form.cbbADCConverter->setCurrentIndex(1);
    form.cbbADCConverterChange();
    const int32_t unitB = form.ADPotiTable[c.Board][1][0].Current;
    const int32_t dacA = form.DACalTable[c.Board][0][0].Current;

    StartLog(static_cast<size_t>(c.Board));
    form.SetADPoti0BalanceUpClick();
    EXPECT_EQ(form.ADPotiTable[c.Board][1][0].Current, unitB + 1);
    EXPECT_EQ(form.ADPotiValue[0]->text(), QString::number(unitB + 1));
    std::vector<int32_t> sent = WordsSent(static_cast<size_t>(c.Board));
    ASSERT_EQ(sent.size(), c.UnitBSent ? 3u : 0u) << "words 0, 2 and 3 carry the field of address 0";
    if (c.UnitBSent) {
      EXPECT_EQ(sent[0] >> 10, unitB + 1);
    }

    StartLog(static_cast<size_t>(c.Board));
    form.FineGainDAC_UpClick();
    EXPECT_EQ(form.DACalTable[c.Board][0][0].Current, dacA + 1);
    EXPECT_EQ(form.FineGainDAC->text(), QString::number(dacA + 1));
    sent = WordsSent(static_cast<size_t>(c.Board));
    ASSERT_EQ(sent.size(), c.DacASent ? 3u : 0u);
    if (c.DacASent) {
      EXPECT_EQ(sent[0] >> 10, dacA + 1);
      EXPECT_EQ(Sim(static_cast<size_t>(c.Board)).Signals().Wiper(1, 0), dacA + 1);
    }
    DestroyWindows();
    ResetZadeDido1();
  }
}

// The potentiometers the window labels "Bi-Offset" and "Bi-Gain" trim the
// bipolar inputs of the simulated board; which potentiometer that is depends
// on the converter variant and the board class.
TEST_F(TrimsTest, AStepMovesTheReadingOfWhatThePotentiometerTrims) {
  const struct {
    int32_t Board;
    size_t BiOffset, BiGain;
  } cases[] = {{kStandard, 2, 1}, {kVelta, 0, 1}, {kNewGen, 2, 1}};
  using Step = void (TForm1::*)(QObject*);
  const Step ups[4] = {&TForm1::SetADPoti0BalanceUpClick, &TForm1::SetADPoti1BalanceUpClick,
                       &TForm1::SetADPoti2BalanceUpClick, &TForm1::SetADPoti3BalanceUpClick};
  constexpr double kVoltsPerCode = 1 / sim::SimSignals::kCodesPerVolt;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << c.Board);
    const auto board = static_cast<size_t>(c.Board);
    TForm1& form = Select(c.Board);
    AD_SetResolution(c.Board, 1);
    ASSERT_TRUE(DA_SetValue(c.Board, 1, DA_VoltsToCode(5.0f)));  // input 1 reads output 1
    const sim::SimSignals& inputs = Sim(board).Signals();
    const uint64_t t = Now();
    const auto volts = [&](int32_t range) { return inputs.InputCode(1, range, t) * kVoltsPerCode; };
    const double bipolar = volts(0x00), unipolar = volts(0x80);

    for (int i = 0; i < 20; ++i) (form.*ups[c.BiOffset])(nullptr);
    EXPECT_NEAR(volts(0x00) - bipolar, 20 * sim::SimSignals::kOffsetPerStep, 2 * kVoltsPerCode);
    EXPECT_NEAR(volts(0x80), unipolar, kVoltsPerCode) << "the unipolar range has its own trims";

    const double offsetTrimmed = volts(0x00);
    for (int i = 0; i < 10; ++i) (form.*ups[c.BiGain])(nullptr);
    EXPECT_NEAR(volts(0x00) / offsetTrimmed, 1 + 10 * sim::SimSignals::kGainPerStep, 0.0002);
    DestroyWindows();
  }
}

// --- the DAC selection --------------------------------------------------------------------

TEST_F(TrimsTest, OtherDacsAreTrimmedInTheTableOnlyAndAllDacsAddressesNone) {
  TForm1& form = Select(kStandard);
  form.DACalTable[kStandard][2][0] = {50, 60, 255, 0};
  form.ComboBox3->setCurrentIndex(2);  // "DAC C"
  form.ComboBox3Change();
  EXPECT_EQ(form.FineGainDAC->text(), "60");

  StartLog(kStandard);
  form.FineGainDAC_UpClick();
  form.OffsetDAC_DownClick();
  EXPECT_EQ(form.DACalTable[kStandard][2][0].Current, 61);
  EXPECT_EQ(form.FineGainDAC->text(), "61");
  EXPECT_TRUE(WordsSent(kStandard).empty());
  form.SaveDAAbgleichClick();
  EXPECT_TRUE(FlashWrites(kStandard).empty()) << "only DAC A is stored";
  EXPECT_EQ(form.DACalTable[kStandard][2][0].Stored, 50);

  // Reset brings the selected DAC's stored values back.
  form.btnDAAbgleichResetClick();
  EXPECT_EQ(form.DACalTable[kStandard][2][0].Current, 50);
  EXPECT_EQ(form.FineGainDAC->text(), "50");
  EXPECT_EQ(form.OffsetDAC->text(), QString::number(form.DACalTable[kStandard][2][1].Stored));

  // "All DACs": the fields keep what they show and no table changes.
  const auto entries = [&form] {
    std::vector<TTrimEntry> all;
    for (const auto& dac : form.DACalTable[kStandard]) all.insert(all.end(), std::begin(dac), std::end(dac));
    return all;
  };
  const std::vector<TTrimEntry> before = entries();
  form.ComboBox3->setCurrentIndex(4);
  form.ComboBox3Change();
  for (auto handler : {&TForm1::FineGainDAC_UpClick, &TForm1::FineGainDAC_DownClick, &TForm1::OffsetDAC_UpClick,
                       &TForm1::OffsetDAC_DownClick, &TForm1::btnDAAbgleichDefaultClick,
                       &TForm1::btnDAAbgleichResetClick}) {
    (form.*handler)(nullptr);
  }
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(form.FineGainDAC->text(), "50");
}

// --- Save --------------------------------------------------------------------------------

TEST_F(TrimsTest, SaveWritesOnlyChangedPositionsOfBothUnits) {
  TForm1& form = Select(kStandard);
  form.SetADPoti0BalanceUpClick();  // unit A poti 0: 127 -> 128
  form.ADPotiTable[kStandard][1][2].Current = 0x5A;  // unit B poti 2, not shown
  StartLog(kStandard);
  form.SaveADPotiClick();
  const std::vector<std::pair<int32_t, int32_t>> written = {{0xE91, 128}, {0xE9D, 0x5A}};
  EXPECT_EQ(FlashWrites(kStandard), written);
  EXPECT_EQ(FlashByte(kStandard, 0xE91), 128);
  EXPECT_EQ(FlashByte(kStandard, 0xE9D), 0x5A);
  for (const auto& unit : form.ADPotiTable[kStandard]) {
    for (const TTrimEntry& e : unit) EXPECT_EQ(e.Stored, e.Current);
  }
  EXPECT_EQ(form.ADPotiTable[kStandard][2][2].Stored, 137) << "units 2 and 3 are never saved";

  StartLog(kStandard);
  form.SaveADPotiClick();
  EXPECT_TRUE(FlashWrites(kStandard).empty());
}

TEST_F(TrimsTest, DacDefaultsCountAsStoredAndSaveWritesTheFineGainTwice) {
  const struct {
    int32_t Board;
    int32_t FineGain, Offset;
  } cases[] = {{kDAType1, 4, 144}, {kStandard, 163, 192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << c.Board);
    const auto board = static_cast<size_t>(c.Board);
    TForm1& form = Select(c.Board);
    form.btnDAAbgleichDefaultClick();
    EXPECT_EQ(form.FineGainDAC->text(), QString::number(c.FineGain));
    EXPECT_EQ(form.OffsetDAC->text(), QString::number(c.Offset));
    const TTrimEntry(&dacA)[4] = form.DACalTable[c.Board][0];
    const int32_t values[4] = {c.FineGain, c.Offset, c.FineGain, c.Offset};
    for (size_t s = 0; s < 4; ++s) EXPECT_EQ(dacA[s], (TTrimEntry{values[s], values[s], 255, 0})) << s;
    EXPECT_EQ(Sim(board).Signals().Wiper(1, 0), c.FineGain) << "the new fine gain reached the board";

    StartLog(board);
    form.SaveDAAbgleichClick();
    EXPECT_TRUE(FlashWrites(board).empty());
    form.FineGainDAC_UpClick();
    form.SaveDAAbgleichClick();
    const std::vector<std::pair<int32_t, int32_t>> written = {{0xE01, c.FineGain + 1}, {0xE05, c.FineGain + 1}};
    EXPECT_EQ(FlashWrites(board), written);
    DestroyWindows();
  }
}

TEST_F(TrimsTest, SaveGivesTheTimersAndButtonsBackTheirStates) {
  TForm1& form = Select(kStandard);
  // A single-value run as Start leaves it.
  for (QTimer* t : {form.Timer1, form.Timer3, form.Timer4}) t->start();
  form.Button1->setEnabled(false);
  form.Button38->setEnabled(false);
  form.btnBenchmarkADSingle->setEnabled(false);
  form.SetADPoti3BalanceUpClick();

  for (auto save : {&TForm1::SaveADPotiClick, &TForm1::SaveDAAbgleichClick}) {
    const uint64_t before = Now();
    (form.*save)(nullptr);
    EXPECT_GE(Now() - before, 5000u) << "the pause before the flash is written";
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_FALSE(form.Timer2->isActive());
    EXPECT_TRUE(form.Timer3->isActive());
    EXPECT_TRUE(form.Timer4->isActive());
    EXPECT_FALSE(form.Timer5->isActive());
    EXPECT_FALSE(form.Button1->isEnabled()) << "a run keeps Start disabled";
    EXPECT_FALSE(form.Button38->isEnabled());
    EXPECT_TRUE(form.Button3->isEnabled());
    EXPECT_FALSE(form.btnBenchmarkADSingle->isEnabled());
  }
  EXPECT_EQ(FlashByte(kStandard, 0xE97), 14);

  // Idle: everything enabled afterwards, "AD Single" with "Start".
  for (QTimer* t : {form.Timer1, form.Timer3, form.Timer4}) t->stop();
  form.Button1->setEnabled(true);
  form.Button38->setEnabled(true);
  form.SaveADPotiClick();
  EXPECT_TRUE(form.Button1->isEnabled());
  EXPECT_TRUE(form.Button38->isEnabled());
  EXPECT_TRUE(form.btnBenchmarkADSingle->isEnabled());
  for (QTimer* t : {form.Timer1, form.Timer2, form.Timer3, form.Timer4, form.Timer5}) EXPECT_FALSE(t->isActive());
}

// The board stores nothing while its state directory is gone, as on a disk
// that failed: the simulated board then answers no flash write. Save stops
// at the first write, that entry and the ones after it keep Stored as it
// was, the timers and buttons come back, and a message says so; once the
// board stores again, the next Save writes them.
TEST_F(TrimsTest, ASaveTheBoardDoesNotStoreStopsAtTheFirstWriteAndSaysSo) {
  const fs::path dir = fs::temp_directory_path() / ("kx4-trims-unstored-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  bus.SetStateDirectory(dir.string());
  using Entries = std::vector<TTrimEntry*>;
  const struct {
    const char* Trims;
    void (TForm1::*Save)(QObject*);
    // Changes two entries and gives them, in the order Save writes them.
    std::function<Entries(TForm1&)> Change;
  } cases[] = {
      {"A/D-Abgleich", &TForm1::SaveADPotiClick,
       [](TForm1& f) {
         f.SetADPoti1BalanceUpClick();
         f.ADPotiTable[kStandard][1][2].Current = 0x5A;  // unit B, not shown
         return Entries{&f.ADPotiTable[kStandard][0][1], &f.ADPotiTable[kStandard][1][2]};
       }},
      {"D/A-Abgleich", &TForm1::SaveDAAbgleichClick,
       [](TForm1& f) {
         f.FineGainDAC_UpClick();  // Save copies it into slot 2
         return Entries{&f.DACalTable[kStandard][0][0], &f.DACalTable[kStandard][0][2]};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Trims);
    TForm1& form = Select(kStandard);
    const Entries changed = c.Change(form);
    std::vector<int32_t> before;
    for (TTrimEntry* e : changed) before.push_back(e->Stored);

    // A single-value run, as Start leaves it.
    for (QTimer* t : {form.Timer1, form.Timer3, form.Timer4}) t->start();
    form.Button1->setEnabled(false);
    form.Button38->setEnabled(false);
    fs::remove_all(dir);
    StartLog(kStandard);
    (form.*c.Save)(nullptr);
    EXPECT_EQ(FlashWrites(kStandard).size(), 1u) << "no write after the one the board did not store";
    for (size_t i = 0; i < changed.size(); ++i) EXPECT_EQ(changed[i]->Stored, before[i]) << i;
    EXPECT_NE(changed[0]->Stored, changed[0]->Current);
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_FALSE(form.Timer2->isActive());
    EXPECT_TRUE(form.Timer4->isActive());
    EXPECT_FALSE(form.Button1->isEnabled());
    EXPECT_TRUE(form.Button3->isEnabled());
    ASSERT_EQ(notices.Texts().size(), 1u);
    const std::string text = notices.Texts()[0];
    EXPECT_EQ(text.rfind(std::string(c.Trims) + " nicht gespeichert: Karte 0 (board 0)", 0), 0u) << text;

    // The board stores again: the next Save writes both.
    fs::create_directories(dir);
    StartLog(kStandard);
    (form.*c.Save)(nullptr);
    EXPECT_EQ(FlashWrites(kStandard).size(), 2u);
    for (TTrimEntry* e : changed) EXPECT_EQ(e->Stored, e->Current);
    EXPECT_EQ(notices.Texts().size(), 1u);
    notices.Clear();
    for (QTimer* t : {form.Timer1, form.Timer3, form.Timer4}) t->stop();
    DestroyWindows();
  }
  EXPECT_EQ(Sim(kStandard).Violations(), 0);
  fs::remove_all(dir);
}

// --- A/D Default and Reset -----------------------------------------------------------------

TEST_F(TrimsTest, AdDefaultsByConverterVariantAndBoardClassChangeOnlyCurrent) {
  const struct {
    int32_t Board;
    int Unit;
    std::array<int32_t, 4> Defaults;  // empty: no default for the variant
  } cases[] = {
      {kVelta, 1, {127, 10, 137, 13}},   // variant 1, class 1
      {kStandard, 0, {0, 231, 121, 220}},  // variant 2, class 0
      {kNewGen, 0, {}},                   // variant 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << c.Board);
    TForm1& form = Select(c.Board);
    // Positions away from every default, stored as they are.
    for (auto& unit : form.ADPotiTable[c.Board]) {
      for (TTrimEntry& e : unit) e = {50, 50, 255, 0};
    }
    form.cbbADCConverter->setCurrentIndex(c.Unit);
    form.cbbADCConverterChange();
    form.Button39Click();
    const bool none = c.Defaults == std::array<int32_t, 4>{};
    for (size_t p = 0; p < 4; ++p) {
      const int32_t want = none ? 50 : c.Defaults[p];
      EXPECT_EQ(form.ADPotiTable[c.Board][c.Unit][p], (TTrimEntry{50, want, 255, 0})) << p;
      EXPECT_EQ(form.ADPotiValue[p]->text(), QString::number(want));
      EXPECT_EQ(form.ADPotiTable[c.Board][1 - c.Unit][p].Current, 50) << "the other unit is left alone";
    }
    form.ResetADPotiClick();
    for (size_t p = 0; p < 4; ++p) {
      EXPECT_EQ(form.ADPotiTable[c.Board][c.Unit][p].Current, 50);
      EXPECT_EQ(form.ADPotiValue[p]->text(), "50");
    }
    DestroyWindows();
  }
}

TEST_F(TrimsTest, AdDefaultOnABoardThatCannotBeOpenedShowsZeros) {
  TForm1& form = CreateWindows();
  form.AddBoardEntry("no board", 9);
  form.RadioGroup1->SetItemIndex(0);
  form.ADPotiTable[9][0][1] = {3, 3, 255, 0};
  form.DACalTable[9][0][0] = {4, 4, 255, 0};
  form.ADPotiValue[1]->setText("3");
  form.FineGainDAC->setText("4");
  form.Button39Click();
  EXPECT_EQ(form.ADPotiValue[1]->text(), "3") << "refreshed from the table";
  EXPECT_EQ(form.FineGainDAC->text(), "0");
  EXPECT_EQ(form.OffsetDAC->text(), "0");
  EXPECT_EQ(form.ADPotiTable[9][0][1], (TTrimEntry{3, 3, 255, 0}));
  form.btnDAAbgleichDefaultClick();
  EXPECT_EQ(form.DACalTable[9][0][0], (TTrimEntry{4, 4, 255, 0}));
  EXPECT_EQ(form.FineGainDAC->text(), "0") << "the D/A Default changes nothing";
}

TEST_F(TrimsTest, NothingHappensWithoutABoardOrAUnit) {
  TForm1& form = CreateWindows();
  using Handler = void (TForm1::*)(QObject*);
  const Handler all[] = {&TForm1::ADPoti0ValueChange,      &TForm1::SetADPoti0BalanceUpClick,
                         &TForm1::SetADPoti3BalanceDownClick, &TForm1::ResetADPotiClick,
                         &TForm1::Button39Click,            &TForm1::cbbADCConverterChange,
                         &TForm1::SaveADPotiClick,          &TForm1::FineGainDAC_UpClick,
                         &TForm1::ComboBox3Change,          &TForm1::SaveDAAbgleichClick,
                         &TForm1::btnDAAbgleichDefaultClick, &TForm1::btnDAAbgleichResetClick};
  StartLog(kStandard);
  for (Handler h : all) (form.*h)(nullptr);
  EXPECT_EQ(Sim(kStandard).AccessCount(), 0u);
  EXPECT_EQ(form.ADPotiValue[0]->text(), "0");

  Select(kStandard, form);
  form.ADPotiTable[kStandard][0][0].Current = 200;
  form.cbbADCConverter->setCurrentIndex(-1);
  for (Handler h : {&TForm1::SetADPoti0BalanceUpClick, &TForm1::ResetADPotiClick, &TForm1::Button39Click,
                    &TForm1::cbbADCConverterChange}) {
    (form.*h)(nullptr);
  }
  EXPECT_EQ(form.ADPotiTable[kStandard][0][0].Current, 200);
  EXPECT_EQ(form.ADPotiValue[0]->text(), "127");
}

// --- a new start ----------------------------------------------------------------------------

// Trimmed and saved, the board layer and the window start afresh on the same
// simulated board (its state kept in its state directory as between two
// programs): the fields show the stored trims and the board gets them again.
TEST_F(TrimsTest, StoredTrimsAreFoundAgainAfterANewStart) {
  const fs::path dir = fs::temp_directory_path() / ("kx4-trims-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  bus.SetStateDirectory(dir.string());
  {
    TForm1& form = Select(kStandard);
    for (int i = 0; i < 3; ++i) form.SetADPoti1BalanceUpClick();  // 10 -> 13
    form.cbbADCConverter->setCurrentIndex(1);
    form.cbbADCConverterChange();
    form.SetADPoti2BalanceDownClick();  // unit B: 137 -> 136
    form.SaveADPotiClick();
    form.OffsetDAC_DownClick();  // 128 -> 127
    form.SaveDAAbgleichClick();
    DestroyWindows();
  }
  ResetBoardLayer();
  ResetWindowUnits();

  sim::SimBus next({Profile("standard"), Profile("velta8"), Profile("newgen"), WithDAType("standard", 1)});
  next.SetStateDirectory(dir.string());
  {
    platform::ScopedDeviceBus use(&next);
    TForm1& form = Select(kStandard);
    EXPECT_EQ(form.ADPotiValue[1]->text(), "13");
    EXPECT_EQ(form.OffsetDAC->text(), "127");
    EXPECT_EQ(form.ADPotiTable[kStandard][1][2], (TTrimEntry{136, 136, 255, 0}));
    EXPECT_EQ(form.DACalTable[kStandard][0][3], (TTrimEntry{127, 127, 255, 0})) << "the offset's copy";
    EXPECT_EQ(next.Board(kStandard).Signals().Wiper(0, 1), 13);
    EXPECT_EQ(next.Board(kStandard).Signals().Wiper(1, 1), 127);
    DestroyWindows();
    ResetBoardLayer();
  }
  EXPECT_EQ(next.Board(kStandard).Violations(), 0);
  fs::remove_all(dir);
}

}  // namespace
