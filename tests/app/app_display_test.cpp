// The board display over simulated boards with chosen information blocks:
// what the selection of a board enables, shows and fills, and the balloon
// that names the extension bits.
#include <QLabel>
#include <QSignalSpy>
#include <QRadioButton>
#include <QStringDecoder>
#include <filesystem>
#include <functional>
#include <ostream>

#include "app/BalloonHint.h"
#include "app/BoardText.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/TempDir.h"

namespace {

using FlashEdit = std::function<void(sim::FlashProfile&)>;

// Hardware revision bytes at block offsets 4 and 5.
FlashEdit Revision(uint8_t low, uint8_t high) {
  // The lambda copies both bytes because it runs after this function has returned; captured by
  // reference, they would be gone by then. It changes the first revision entry only.
  return [=](sim::FlashProfile& f) { f.Revisions[0].Code3 = {low, high}; };
}

class DisplayTest : public WindowFixture {
 protected:
  using WindowFixture::WindowFixture;
  // Which of the numbered boxes are enabled, as a string of 0 and 1.
  template <class W, size_t N>
  static std::string Enabled(const std::array<W*, N>& boxes, size_t from, size_t to) {
    // Character 0 of the result belongs to box `from`, and `to` is included, so 37..68 gives 32
    // characters. The index is not checked here: a caller must keep `to` below N.
    std::string s;
    for (size_t i = from; i <= to; ++i) s += boxes[i]->isEnabled() ? '1' : '0';
    return s;
  }
};

// ---- counts: A/D inputs, D/A outputs, counters, digital lines ----

struct CountCase {
  // The first five fields go into the simulated information block as they stand; the fields after
  // them are what the window must make of them, so the two sets may differ.
  uint8_t AD, DA, TTL, CounterA, CounterB;
  int32_t ADCount, DACount, CounterCount, TTLCount;
  std::string Lines;  // enabled input boxes of lines 1..32
  std::string Directions;
};
// Readable case names in the test list.
void PrintTo(const CountCase& c, std::ostream* os) {
  *os << "AD " << int{c.AD} << ", DA " << int{c.DA} << ", lines " << int{c.TTL} << ", counters " << int{c.CounterA}
      << "/" << int{c.CounterB};
}

class DisplayCounts : public DisplayTest, public ::testing::WithParamInterface<CountCase> {
 protected:
  // GetParam is static and the test library sets the parameter before it constructs the test, so
  // it can be read here although the base class is not built yet.
  DisplayCounts()
      : DisplayTest({WithFlash("standard", [](sim::FlashProfile& f) {
          const CountCase& c = GetParam();
          f.AD.Count = c.AD;
          f.DA.Count = c.DA;
          f.TTL.Count = c.TTL;
          f.CounterA.Count = c.CounterA;
          f.CounterB.Count = c.CounterB;
        })}) {}
};

TEST_P(DisplayCounts, EnablesWhatTheBoardHasWithinTheWindowsLimits) {
  const CountCase& c = GetParam();
  TForm1& form = StartUp();
  EXPECT_EQ(form.ADCount, c.ADCount);
  EXPECT_EQ(form.DACount, c.DACount);
  EXPECT_EQ(form.CounterCount, c.CounterCount);
  EXPECT_EQ(form.TTLCount, c.TTLCount);
  for (int k = 1; k <= 32; ++k) {
    // Boxes are numbered from 1, so with 8 inputs boxes 1 to 8 are enabled and show "-", while 9
    // to 32 show "n/a".
    const bool on = k <= c.ADCount;
    EXPECT_EQ(form.Edit[k]->isEnabled(), on) << k;
    EXPECT_EQ(form.Edit[k]->text(), on ? "-" : "n/a") << k;
  }
  // A count of 2 expects "11000000". The expected count must not exceed the number of boxes, since
  // a negative difference would turn into a huge string length.
  EXPECT_EQ(Enabled(form.TrackBar, 1, 8), std::string(c.DACount, '1') + std::string(8 - c.DACount, '0'));
  EXPECT_EQ(Enabled(form.DAText, 1, 8), Enabled(form.TrackBar, 1, 8));
  EXPECT_EQ(Enabled(form.Counter, 1, 5), std::string(c.CounterCount, '1') + std::string(5 - c.CounterCount, '0'));
  EXPECT_EQ(Enabled(form.CheckBox, 1, 32), c.Lines);
  // The output box of line k has the number k + 36, so the same 32 characters serve for inputs and
  // outputs. Boxes 33 to 36 between them are the direction boxes, compared separately.
  EXPECT_EQ(Enabled(form.CheckBox, 37, 68), c.Lines);
  EXPECT_EQ(Enabled(form.CheckBox, 33, 36), c.Directions);
}

const std::string k16 = std::string(16, '1') + std::string(16, '0');

// The second case goes beyond the window: 40 inputs are held to 32 and 12 outputs to 8. Counter
// bytes 3/6 give 5 counters, but 3/2 gives 3, so the expected count is not simply the sum. Twelve
// lines reach into the second group of eight, so two direction boxes are enabled; eight lines
// enable one.
INSTANTIATE_TEST_SUITE_P(
    Boards, DisplayCounts,
    ::testing::Values(CountCase{0, 0, 0, 0, 0, 0, 0, 0, 0, std::string(32, '0'), "0000"},
                      CountCase{40, 12, 32, 3, 6, 32, 8, 5, 32, k16, "1100"},
                      CountCase{16, 4, 12, 3, 2, 16, 4, 3, 12, std::string(12, '1') + std::string(20, '0'), "1100"},
                      CountCase{8, 2, 8, 1, 0, 8, 2, 1, 8, std::string(8, '1') + std::string(24, '0'), "1000"}));

// ---- the encoder panel ----

struct EncoderCase {
  const char* Model;
  uint8_t CounterA, CounterB;
  uint32_t HardwareMask;
  bool Panel;
};
void PrintTo(const EncoderCase& c, std::ostream* os) {
  *os << c.Model << ", counters " << int{c.CounterA} << "/" << int{c.CounterB} << ", mask " << std::hex << c.HardwareMask;
}

class DisplayEncoder : public DisplayTest, public ::testing::WithParamInterface<EncoderCase> {
 protected:
  // Only these four values vary; the rest of the block stays as the standard profile has it, so a
  // difference in the panel comes from one of them.
  DisplayEncoder()
      : DisplayTest({WithFlash("standard", [](sim::FlashProfile& f) {
          const EncoderCase& c = GetParam();
          f.ModelName = c.Model;
          f.CounterA.Count = c.CounterA;
          f.CounterB.Count = c.CounterB;
          f.HardwareExtensionMask = c.HardwareMask;
        })}) {}
};

TEST_P(DisplayEncoder, PanelFollowsModelCountAndIncrementalBit) {
  TForm1& form = StartUp();
  EXPECT_EQ(form.Panel8->isEnabled(), GetParam().Panel);
  // The three lists have no item selected when the window is created, so index 0 shows that the
  // start has chosen one. For a disabled panel no defaults are required.
  if (GetParam().Panel) {
    // Its defaults: the first item of each list, the software reset checked.
    EXPECT_EQ(form.cbbRotaryInterpolation->currentIndex(), 0);
    EXPECT_EQ(form.cbbRotaryCounterEdge->currentIndex(), 0);
    EXPECT_EQ(form.ComboBox4->currentIndex(), 0);
    EXPECT_TRUE(form.chkRotaryCounterClear->isChecked());
  }
}

// The cases come in contrasts. The first model needs the second counter byte: 3/6 enables the
// panel, 3/0 does not. For the next one the bit 0x2000 decides, with the counters unchanged. The
// fifth needs neither. The last has both counters and the bit, yet gets no panel, because a name
// that merely begins like a known one does not match.
INSTANTIATE_TEST_SUITE_P(Boards, DisplayEncoder,
                         ::testing::Values(EncoderCase{"vexaPCI/HS", 3, 6, 0, true},
                                           EncoderCase{"vexaPCI/HS", 3, 0, 0, false},
                                           EncoderCase{"vexaPCI/DA", 3, 0, 0x00002000, true},
                                           EncoderCase{"vexaPCI/DA", 3, 0, 0x00000000, false},
                                           EncoderCase{"RQ/Inkr/4", 1, 0, 0, true},
                                           EncoderCase{"vexaPCI/HSX", 6, 6, 0x2000, false}));

// ---- A/D converter variants ----

struct ADCase {
  const char* Base;  // velta8 is a board of class 1
  uint8_t ADType;
  const char* Resolution;  // the enabled and checked button, or "" for none
  // Expected captions in the order of the form's PotiLabel array; the order counts, as whole lists
  // are compared.
  QStringList Labels;
  QString Rate;
};
void PrintTo(const ADCase& c, std::ostream* os) { *os << c.Base << ", ADType " << int{c.ADType}; }

class DisplayADType : public DisplayTest, public ::testing::WithParamInterface<ADCase> {
 protected:
  // The parameter is used twice: its base chooses the board class and its type goes into the
  // block. That lets types 1 and 2 run on both bases, which differ in the order of their trim
  // labels.
  DisplayADType() : DisplayTest({WithFlash(GetParam().Base, [](sim::FlashProfile& f) { f.AD.Type = GetParam().ADType; })}) {}
};

TEST_P(DisplayADType, ResolutionTrimLabelsAndRate) {
  const ADCase& c = GetParam();
  TForm1& form = StartUp();
  for (QRadioButton* b : {form.rbtnADC12Bit, form.rbtnADC16Bit, form.rbtnADC24Bit}) {
    // At most one of the three names can match. When the case names no button, all three must be
    // disabled, and nothing is asked about which one is checked.
    const bool chosen = b->objectName() == c.Resolution;
    EXPECT_EQ(b->isEnabled(), chosen) << b->objectName().toStdString();
    if (chosen) {
      EXPECT_TRUE(b->isChecked());
    }
  }
  QStringList labels;
  for (QLabel* l : form.PotiLabel) labels << l->text();
  EXPECT_EQ(labels, c.Labels);
  EXPECT_EQ(form.Edit33->text(), c.Rate);
  const bool pcm = c.ADType == 3;
  for (QGroupBox* g : {form.grpPCM_ADC0_L, form.grpPCM_ADC0_R, form.grpPCM_ADC1_L, form.grpPCM_ADC1_R}) {
    // isHidden reads the group's own flag, so the result does not depend on whether a parent or
    // its tab page is showing at the moment.
    EXPECT_EQ(!g->isHidden(), pcm);
  }
  EXPECT_EQ(form.RadioButton6->isChecked(), pcm);
}

// For type 1 the two bases swap the first two labels; for type 2 the bipolar gain moves from the
// last place to the second. Type 3 alone raises the rate to 48000. Type 0 leaves the captions
// "Poti 0" to "Poti 3" with which the window is created.
INSTANTIATE_TEST_SUITE_P(
    Variants, DisplayADType,
    ::testing::Values(ADCase{"velta8", 1, "rbtnADC12Bit", {"Bi-Offset", "Bi-Gain", "Uni-Offset", "Uni-Gain"}, "1000"},
                      ADCase{"standard", 1, "rbtnADC12Bit", {"Bi-Gain", "Bi-Offset", "Uni-Offset", "Uni-Gain"}, "1000"},
                      ADCase{"velta8", 2, "rbtnADC16Bit", {"n/a", "Bi-Offset", "Uni-Offset", "Bi-Gain"}, "1000"},
                      ADCase{"standard", 2, "rbtnADC16Bit", {"n/a", "Bi-Gain", "Bi-Offset", "Uni-Offset"}, "1000"},
                      ADCase{"velta8", 3, "rbtnADC24Bit", {"n/a", "Bi-Gain", "Bi-Offset", "Uni-Offset"}, "48000"},
                      ADCase{"standard", 0, "", {"Poti 0", "Poti 1", "Poti 2", "Poti 3"}, "1000"}));

class DisplayTwoConverters : public DisplayTest {
 protected:
  // The order matters: the 12-bit board becomes entry 0 and the 24-bit one entry 1, and the tests
  // select them by these indexes.
  DisplayTwoConverters()
      : DisplayTest({WithFlash("standard", [](sim::FlashProfile& f) { f.AD.Type = 1; }),
                     WithFlash("newgen", [](sim::FlashProfile& f) { f.AD.Type = 3; })}) {}
};

TEST_F(DisplayTwoConverters, TwelveBitBoardAfterTheTwentyFourBitOneKeepsAutomaticMode) {
  TForm1& form = StartUp();  // shows board 1, then board 0 again
  EXPECT_EQ(form.Edit33->text(), "1000");
  EXPECT_TRUE(form.grpPCM_ADC0_L->isHidden());
  EXPECT_TRUE(form.rbtnADC12Bit->isChecked());
  EXPECT_TRUE(form.RadioButton6->isChecked());  // set by the 24-bit board, kept
  form.RadioGroup1->SetItemIndex(1);
  EXPECT_EQ(form.Edit33->text(), "48000");
  EXPECT_FALSE(form.grpPCM_ADC1_R->isHidden());
}

TEST_F(DisplayTwoConverters, SelectionDuringARunOnlyBeeps) {
  TForm1& form = StartUp();
  // With this timer active the selection must go through as usual: no beep, and the rate changes
  // to that of board 1.
  form.Timer5->start();  // the D/A timer is no run
  form.RadioGroup1->SetItemIndex(1);
  EXPECT_TRUE(modals.Beeps.empty());
  EXPECT_EQ(form.Edit33->text(), "48000");
  form.Timer5->stop();

  // This timer does count as a run. It is active only around the selection, which must then beep
  // once and leave the display alone.
  form.Timer2->start();
  form.RadioGroup1->SetItemIndex(0);
  form.Timer2->stop();
  EXPECT_EQ(modals.Beeps, std::vector<uint32_t>{1});
  // The radio group has already moved to entry 0 when the selection is refused, so the selected
  // board and the displayed one differ from here on.
  EXPECT_EQ(form.SelectedBoard(), 0);
  EXPECT_EQ(form.Edit33->text(), "48000");  // the display still shows board 1
}

// ---- D/A converter variants and the hardware revision ----

struct DACase {
  uint8_t DAType;
  uint8_t RevisionLow, RevisionHigh;
  const char* Resolution;
  QStringList Ranges;
  int Selected;
  // Expected value of the global CalibrationAvailable and, with it, of the enabled state of the
  // trim controls.
  bool Calibration;
};
void PrintTo(const DACase& c, std::ostream* os) {
  *os << "DAType " << int{c.DAType} << ", revision bytes " << int{c.RevisionLow} << "/" << int{c.RevisionHigh};
}

class DisplayDAType : public DisplayTest, public ::testing::WithParamInterface<DACase> {
 protected:
  DisplayDAType()
      : DisplayTest({WithFlash("standard", [](sim::FlashProfile& f) {
          f.DA.Type = GetParam().DAType;
          // Revision returns an edit, which is applied at once to the same block, so that type and
          // revision reach the board together.
          Revision(GetParam().RevisionLow, GetParam().RevisionHigh)(f);
        })}) {}
};

TEST_P(DisplayDAType, RangesByVariantAndTrimsByRevision) {
  const DACase& c = GetParam();
  TForm1& form = StartUp();
  EXPECT_EQ(form.DARangeGroup->Items(), c.Ranges);
  EXPECT_EQ(form.DARangeGroup->ItemIndex(), c.Selected);
  // The case of type 0 names no button, so neither of the two is checked for it.
  if (*c.Resolution != '\0') {
    QRadioButton* on = c.Resolution == QString("RadioButton7") ? form.RadioButton7 : form.RadioButton8;
    QRadioButton* off = on == form.RadioButton7 ? form.RadioButton8 : form.RadioButton7;
    EXPECT_TRUE(on->isEnabled() && on->isChecked());
    EXPECT_FALSE(off->isEnabled());
  }
  EXPECT_EQ(CalibrationAvailable, c.Calibration);
  // A sample of the trim controls, with the first and last of the numbered ones. The element type
  // is written out because the pointers have different classes, from which braces alone could not
  // deduce one.
  for (QWidget* w : std::initializer_list<QWidget*>{form.ADPotiValue[0], form.ADPotiValue[3], form.ADPotiDown[0],
                                                    form.ADPotiUp[3], form.SaveADPoti, form.Button39, form.ResetADPoti,
                                                    form.ComboBox3, form.FineGainDAC, form.OffsetDAC,
                                                    form.FineGainDAC_Up, form.OffsetDAC_Down, form.SaveDAAbgleich}) {
    EXPECT_EQ(w->isEnabled(), c.Calibration) << w->objectName().toStdString();
  }
  // Not the display's to switch.
  EXPECT_TRUE(form.btnDAAbgleichDefault->isEnabled());
  EXPECT_TRUE(form.btnDAAbgleichReset->isEnabled());
}

const QStringList kTwoRanges{"  0,00..+10,00 V", "-10,00..+10,00 V"};
// The leading blanks count, as the texts are compared exactly. This list begins with the two
// entries of the shorter one, so index 1 means -10 to +10 V in both.
const QStringList kFourRanges{"  0,00..+10,00 V", "-10,00..+10,00 V", "-10,25..+10,25 V", "-10,50..+10,50 V"};

// Type 2 runs with three low revision bytes: 3 gives four ranges, 2 gives two, and 4 gives two
// without calibration. Where there are ranges, the selected one is -10 to +10 V, at index 0 when
// it is the only one. Without ranges the index is -1.
INSTANTIATE_TEST_SUITE_P(Variants, DisplayDAType,
                         ::testing::Values(DACase{1, 2, 1, "RadioButton7", kTwoRanges, 1, true},
                                           DACase{2, 3, 1, "RadioButton8", kFourRanges, 1, true},
                                           DACase{2, 2, 1, "RadioButton8", kTwoRanges, 1, true},
                                           DACase{3, 2, 1, "RadioButton8", {"-10,00..+10,00 V"}, 0, true},
                                           DACase{0, 1, 1, "", {}, -1, false},
                                           DACase{2, 4, 1, "RadioButton8", kTwoRanges, 1, false}));

// ---- board texts: 8-bit bytes shown as Windows-1252 ----

TEST(BoardTexts, ShownAsWindows1252) {
  struct Case {
    const char* Bytes;
    const char* Utf8;
  } const cases[] = {
      {"Z\xE4hler \xFC", "Zähler ü"},  {"\x80 \x84\x93\x94", "€ „“”"},
      {"\x8A\x9A\x9F", "ŠšŸ"},          {"\xA0\xC4\xD6\xDC\xDF\xFF", "\u00A0ÄÖÜßÿ"},
      {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},  // free in the table: kept
      {"<b>X</b> & 1", "<b>X</b> & 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromBoardText(c.Bytes), QString::fromUtf8(c.Utf8)) << c.Utf8;

  // Every byte gives one character, and where the system's converter knows
  // the code page, the same one.
  QStringDecoder windows1252("windows-1252");
  for (int b = 1; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const QString shown = FromBoardText(byte);
    // This has to stop the test, as the next line reads the first character.
    ASSERT_EQ(shown.size(), 1) << b;
    // The system's converter is asked only where the shown character differs from the byte's
    // number. Byte 0x80 becomes U+20AC and is compared; 0x81 stays U+0081 and is not. If the
    // converter does not know the code page, only the length is checked.
    if (windows1252.isValid() && shown.at(0).unicode() != b) {
      EXPECT_EQ(shown, windows1252.decode(QByteArray(byte.data(), 1))) << b;
    }
  }
}

class DisplayBoardTexts : public DisplayTest {
 protected:
  DisplayBoardTexts() : DisplayTest({Board()}) {}
  static sim::BoardProfile Board() {
    sim::BoardProfile p = WithFlash("standard", [](sim::FlashProfile& f) {
      f.ModelName = "Z\xE4hler & <i>4</i>";
      // The literal is split after \xFC because the f that follows is a hexadecimal digit and
      // would otherwise be read as part of the escape.
      f.CardName = "<b>Pr\xFC" "fplatz</b> \x80";
      f.SerialText = "S\xE4-0042";
    });
    // The kernel id belongs to the board profile and not to its information block, so the edit
    // above cannot reach it and it is set afterwards.
    p.KernelId = "KX4 \xC4 <u>";
    return p;
  }
};

TEST_F(DisplayBoardTexts, ListIdentityPanelAndStatusBarShowTheBytesAsWindows1252AndAsTheyStand) {
  TForm1& form = StartUp();
  ASSERT_EQ(form.EntryCount(), 1);
  EXPECT_EQ(form.RadioGroup1->Item(0), QString::fromUtf8("Zähler & <i>4</i>"));
  // "&&" is how a button shows one "&" rather than a shortcut mark.
  EXPECT_EQ(form.RadioGroup1->Button(0)->text(), QString::fromUtf8("Zähler && <i>4</i>"));
  EXPECT_EQ(form.lblCardName->text(), QString::fromUtf8("<b>Prüfplatz</b> €"));
  EXPECT_EQ(form.lblCardSerial->text(), QString::fromUtf8("Sä-0042"));
  EXPECT_EQ(form.StatusPanel[0]->text(), QString::fromUtf8("KX4 Ä <u>"));
  // With the toolkit's default format, a label takes text such as "<b>" for markup and drops the
  // tags from view, so the format is checked beside the text.
  for (QLabel* l : {form.lblCardName, form.lblCardSerial, form.StatusPanel[0], form.Panel3}) {
    EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
  }
}

// A Save the board does not store names the board as its list entry shows
// it, not as its radio button spells it for the toolkit.
TEST_F(DisplayBoardTexts, ATrimSaveTheBoardDoesNotStoreNamesTheBoardByItsText) {
  const TempDir state("display-unstored");
  bus.SetStateDirectory(state.Path().string());
  TForm1& form = StartUp();
  ASSERT_EQ(form.SelectedBoard(), 0);
  // One A/D and one D/A trim are moved by a step first, so that each Save below has a changed
  // value to write.
  form.SetADPoti1BalanceUpClick();
  form.FineGainDAC_UpClick();
  // A board whose state directory is gone answers no flash write.
  std::filesystem::remove_all(state.Path());
  form.SaveADPotiClick();
  form.SaveDAAbgleichClick();
  // One notice for each Save and no more; the loop below relies on both being there.
  ASSERT_EQ(notices.Texts().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string expected = std::string(i == 0 ? "A/D" : "D/A") + "-Abgleich nicht gespeichert: Karte 0 (Zähler & <i>4</i>) hat";
    // rfind from position 0 can match at the very start only, so this tests the beginning of the
    // notice and leaves the rest of its wording free.
    EXPECT_EQ(notices.Texts()[i].rfind(expected, 0), 0u) << notices.Texts()[i];
  }
}

// ---- identity, status bar, trims ----

class DisplayIdentity : public DisplayTest {
 protected:
  DisplayIdentity()
      : DisplayTest({WithFlash("standard", [](sim::FlashProfile& f) {
          f.CardName = "Messplatz 3";
          f.SerialText = "2014-S1620-0042-1-02";
          f.SoftwareExtensionMask = 0x00000801;
          f.HardwareExtensionMask = 0x00102001;
          for (size_t u = 0; u < 4; ++u) {
            for (size_t p = 0; p < 4; ++p) {
              // The high byte is never zero, so a table holding the whole number would be noticed.
              // Unit 2, number 3 stores 0x1100 + 0x20 + 3 = 0x1123, which must appear as 0x23; D/A
              // unit 3, number 1 stores 0x22B1 and must appear as 0xB1.
              f.ADPotentiometers[u][p] = static_cast<uint16_t>(0x1100 + 16 * u + p);
              f.DACalibration[u][p] = static_cast<uint16_t>(0x2280 + 16 * u + p);
            }
          }
        })}) {}
};

TEST_F(DisplayIdentity, StatusBarIdentityPanelAndTrimTables) {
  TForm1& form = StartUp();
  Sim(0).SetRegister(9, 0xABCDEF);
  Sim(0).SetRegister(10, 0x000102);
  Sim(0).SetRegister(11, 0x021001);
  // The registers were changed after the start, so the handler is called directly to show board 0
  // anew. Register 11 then appears with eight digits, registers 9 and 10 with six each.
  form.RadioGroup1Click();

  EXPECT_FALSE(form.StatusPanel[0]->text().isEmpty());
  EXPECT_EQ(form.StatusPanel[1]->text(), "");
  EXPECT_EQ(form.StatusPanel[2]->text(), "Altera: 00021001");
  EXPECT_TRUE(form.StatusPanel[3]->text().startsWith("Kernel: "));
  EXPECT_EQ(form.StatusPanel[4]->text(), "HWExt (A/D): ABCDEF/000102");
  EXPECT_EQ(form.lblCardName->text(), "Messplatz 3");
  EXPECT_EQ(form.lblCardSerial->text(), "2014-S1620-0042-1-02");
  EXPECT_EQ(form.lblHWExtensions->text(), "00102001");
  EXPECT_EQ(form.lblSWExtensions->text(), "00000801");
  EXPECT_EQ(form.lblHardwareRevision->text(), "---");

  // The low byte of each stored number, the limits 0..255.
  EXPECT_EQ(form.ADPotiTable[0][2][3], (TTrimEntry{0x23, 0x23, 255, 0}));
  EXPECT_EQ(form.DACalTable[0][3][1], (TTrimEntry{0xB1, 0xB1, 255, 0}));
  // The fields show entries of unit 0 in decimal: 0x1101 gives 1, 0x2280 gives 128 and 0x2281
  // gives 129.
  EXPECT_EQ(form.ADPotiValue[1]->text(), QString::number(0x01));
  EXPECT_EQ(form.FineGainDAC->text(), QString::number(0x80));
  EXPECT_EQ(form.OffsetDAC->text(), QString::number(0x81));
  EXPECT_EQ(form.cbbADCConverter->currentIndex(), 0);
}

TEST_F(DisplayIdentity, ProgramSetTextsRunTheTrimHandlerOnlyWhenTheyChange) {
  TForm1& form = StartUp();
  // The spies are attached after the start, so the changes made while the window was being filled
  // are not counted.
  QSignalSpy changes(form.ADPotiValue[0], &QLineEdit::textChanged);
  QSignalSpy directions(form.CheckBox[33], &QCheckBox::toggled);
  form.RadioGroup1Click();  // the same board again: nothing differs
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(directions.count(), 0);
  form.ADPotiValue[0]->setText("77");
  form.RadioGroup1Click();
  // The stored number 0x1100 has the low byte 0, so the field goes from "0" to "77" and back. A
  // handler that emptied the field before filling it would give three changes.
  EXPECT_EQ(changes.count(), 2);  // 77, then the stored value once
}

TEST_F(DisplayIdentity, BalloonNamesTheSetBitsOfBothMasksInOneWindow) {
  TForm1& form = CreateWindows();
  form.OnMouseEnter(form.lblHWExtensions);  // "---": no balloon, no crash
  EXPECT_EQ(form.ExtensionsBalloon(), nullptr);
  StartMainWindow(form);

  form.OnMouseEnter(form.lblSWExtensions);
  EXPECT_EQ(form.ExtensionsBalloon(), nullptr);
  QEvent enter(QEvent::Enter);
  // Sent as an event, unlike the direct calls around it, to prove that the label is connected to
  // the handler. sendEvent returns after delivery, so the event may live on the stack and the
  // balloon exists on the next line.
  QCoreApplication::sendEvent(form.lblHWExtensions, &enter);
  TBalloonHint* balloon = form.ExtensionsBalloon();
  ASSERT_NE(balloon, nullptr);
  EXPECT_EQ(balloon->Tool(), form.Panel7);
  EXPECT_EQ(balloon->Title(), "Hardware/Software Extensions");
  EXPECT_EQ(balloon->IconNumber(), TBalloonHint::Information);
  EXPECT_EQ(balloon->Background(), QColor(0xFF, 0xFB, 0xF0));
  EXPECT_EQ(balloon->TextColour(), QColor(Qt::black));
  // Names from the software mask come first. Hardware bit 0x1 gives two lines, 0x2000 one and
  // 0x100000 none. Every name ends with the line break, the last one too.
  EXPECT_EQ(balloon->Text(), QString::fromUtf8("Online-FFT\n\rUp/Down Counter\n\rPeriodendauerzaehler\n\r"
                                               "Zähleraufloesung 1 Hz\n\rIncremental Counter\n\r"));

  struct Case {
    const char* Software;
    const char* Hardware;
    QString Text;
  };
  // 0x41C has four bits set and gives the first four names of the last case. Of FFF00100 only
  // 0x100 has a name; the upper twelve bits add nothing. A mask of 0x80 gives an empty text.
  const Case cases[] = {
      {"00000000", "00000001", QString::fromUtf8("Periodendauerzaehler\n\rZähleraufloesung 1 Hz\n\r")},
      {"00000000", "00000080", ""},
      {"00000800", "00000000", "Up/Down Counter\n\r"},
      {"0000041C", "FFF00100",
       "Online-PID-Controller\n\rInternal Scaling\n\rFunction Generator\n\rAirbag Teststand\n\rDual ADC\n\r"},
  };
  for (const Case& c : cases) {
    // The handler takes the masks from the label texts, so setting these is enough and no other
    // board is needed.
    form.lblSWExtensions->setText(c.Software);
    form.lblHWExtensions->setText(c.Hardware);
    form.OnMouseEnter(form.lblHWExtensions);
    EXPECT_EQ(form.ExtensionsBalloon(), balloon);  // the same window each time
    EXPECT_EQ(balloon->Text(), c.Text) << c.Software << " " << c.Hardware;
  }
  EXPECT_EQ(form.findChildren<TBalloonHint*>().size(), 1);
}

}  // namespace
