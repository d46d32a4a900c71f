// The windows as they are created: every control once under its name, with
// its caption or items and its start state, and the fixed geometry.
#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QWindow>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include "app/AnalogBinary.h"
#include "app/ChannelSetting.h"
#include "app/RadioGroup.h"
#include "tests/app/WindowFixture.h"
#include "app/ZadeDidoHilfe.h"

namespace {

// Compares the windows, as they stand right after creation, with a hand-written table in one
// shared text notation. Describe turns a live widget into its caption, items or range followed by
// its start state, using Join for item lists; MainWindowControls spells out the same notation as
// pairs of name and description. The tests each create the windows through the fixture but never
// run the start-up, so no board has filled in any value yet. Controls are mostly found by object
// name, and the later tests check what the notation leaves out: geometry, timers, zeroed state,
// the small windows and the help text's font.
QString Join(const QStringList& items, int index) { return items.join('|') + QString(" @%1").arg(index); }

// One line per control: its text, items or range, then its start state.
QString Describe(const QWidget* w) {
  QString text;
  // The first cast that succeeds decides. The radio group is tried before the plain group box so
  // that its items and index are described and not its title alone. A widget that matches no
  // branch keeps an empty text and shows only its state flags.
  if (const auto* g = qobject_cast<const TRadioGroup*>(w)) {
    text = g->title() + ": " + Join(g->Items(), g->ItemIndex());
  } else if (const auto* c = qobject_cast<const QComboBox*>(w)) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    // An index of -1 means nothing is selected, so a list with two items and no choice reads
    // "timestamp|volume @-1".
    text = Join(items, c->currentIndex());
  } else if (const auto* t = qobject_cast<const QTabWidget*>(w)) {
    QStringList pages;
    // Caption and page name are joined, as in "A/D=tsADCSettings", so a page placed under the
    // wrong tab shows up as a difference.
    for (int i = 0; i < t->count(); ++i) pages << t->tabText(i) + "=" + t->widget(i)->objectName();
    text = Join(pages, t->currentIndex());
  } else if (const auto* s = qobject_cast<const QSlider*>(w)) {
    // A vertical slider has its minimum at the bottom unless its appearance is inverted;
    // "top-down" marks the inverted case, where -1000 is at the top.
    text = QString("%1..%2 @%3 ticks %4%5")
               .arg(s->minimum())
               .arg(s->maximum())
               .arg(s->value())
               .arg(s->tickInterval())
               .arg(s->orientation() == Qt::Vertical && s->invertedAppearance() ? " top-down" : "");
  } else if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
    // Only the checked state leaves a mark, so a bare caption in the table also says that a check
    // box or radio button starts unchecked.
    text = b->text() + (b->isCheckable() && b->isChecked() ? " [checked]" : "");
  } else if (const auto* g2 = qobject_cast<const QGroupBox*>(w)) {
    text = g2->title();
  } else if (const auto* e = qobject_cast<const QLineEdit*>(w)) {
    text = e->text() + (e->isReadOnly() ? " [read-only]" : "");
  } else if (const auto* l = qobject_cast<const QLabel*>(w)) {
    text = l->text();
  } else if (const auto* m = qobject_cast<const QPlainTextEdit*>(w)) {
    text = m->toPlainText();
  }
  // isEnabled is the effective state: a control inside a disabled parent is reported as disabled
  // too.
  if (!w->isEnabled()) text += " [disabled]";
  // isHidden and not isVisible, because the main window has not been shown and isVisible would be
  // false for every control in it. It reports only a control's own hiding, so the table marks
  // grpPCM_ADC0_L as hidden but not chkADC0_L_Gain.
  if (w->isHidden()) text += " [hidden]";
  return text;
}

// Name is the exact object name to look up. Description must equal the result of Describe to the
// last blank: a control without text that starts hidden reads " [hidden]", with the leading blank.
struct Expected {
  QString Name;
  QString Description;
};

// Pads with a zero to two digits, as the channel captions do: 4 gives "04", 31 stays "31".
QString Two(int n) { return QString("%1").arg(n, 2, 10, QChar('0')); }

// Builds the numbered families in loops and appends the controls that follow no pattern. The order
// of the rows does not matter, but a control is checked only if it has a row, so a new one needs
// its entry here.
std::vector<Expected> MainWindowControls() {
  std::vector<Expected> e;
  // Channels count from 0 and control names from 1: c = 0 gives Label1 with "Kanal 00", Edit1 and
  // Button5, and c = 31 gives Label32, Edit32 and Button36. The buttons start at 5 because Button1
  // to Button4 are single controls listed further down.
  for (int c = 0; c < 32; ++c) {
    e.push_back({QString("Label%1").arg(c + 1), "Kanal " + Two(c)});
    e.push_back({QString("Edit%1").arg(c + 1), "n/a"});
    e.push_back({QString("Button%1").arg(c + 5), "..."});
  }
  for (int k = 1; k <= 5; ++k) {
    e.push_back({QString("CTLabel%1").arg(k), "Kanal " + Two(k - 1)});
    e.push_back({QString("Counter%1").arg(k), "n/a"});
  }
  for (int k = 1; k <= 8; ++k) {
    e.push_back({QString("TrackBar%1").arg(k), "-1000..1000 @0 ticks 2000 top-down"});
    e.push_back({QString("DAText%1").arg(k), "n/a"});
  }
  // Line boxes without text; PB and PD of the outputs start disabled.
  for (int n = 1; n <= 68; ++n) {
    // CheckBox33 to CheckBox36 carry the captions PA to PD and have their own rows below; a row
    // here as well would expect them without text.
    if (n >= 33 && n <= 36) continue;
    // After the gap, 37 to 68 fall into four blocks of eight; the second (45 to 52) and the fourth
    // (61 to 68) start disabled.
    const bool disabled = (n >= 45 && n <= 52) || (n >= 61 && n <= 68);
    e.push_back({QString("CheckBox%1").arg(n), disabled ? " [disabled]" : ""});
  }
  for (int p = 0; p < 4; ++p) {
    e.push_back({QString("PotiLabel%1").arg(p), QString("Poti %1").arg(p)});
    e.push_back({QString("ADPoti%1Value").arg(p), "0"});
    e.push_back({QString("ADPoti%1Down").arg(p), "- [disabled]"});
    e.push_back({QString("ADPoti%1Up").arg(p), "+ [disabled]"});
  }
  const QString pcmCaptions[6] = {"Gain", "SE", "DC", "ICP", "HP", "DF"};
  const QString pcmSuffixes[6] = {"GAIN", "SE", "DC", "ICP", "HP", "DF"};
  // The row order is not the index order of the form's PCMCheckBox array: the last row here is
  // chkADC1_L_, while index 3 there is chkADC1_R_.
  const struct {
    const char* Group;
    const char* Caption;
    const char* Stem;
  } pcm[4] = {{"grpPCM_ADC0_L", "0L", "chkADC0_L_"},
              {"grpPCM_ADC0_R", "0R", "chkADC0_R_"},
              {"grpPCM_ADC1_R", "1L", "chkADC1_R_"},  // names and captions swapped
              {"grpPCM_ADC1_L", "1R", "chkADC1_L_"}};
  for (const auto& g : pcm) {
    e.push_back({g.Group, QString(g.Caption) + " [hidden]"});
    for (int i = 0; i < 6; ++i) {
      // The lookup by name is case-sensitive, and this one box is spelled chkADC0_L_Gain where its
      // counterparts end in GAIN, such as chkADC0_R_GAIN.
      const QString suffix = QString(g.Stem) == "chkADC0_L_" && i == 0 ? "Gain" : pcmSuffixes[i];
      e.push_back({g.Stem + suffix, pcmCaptions[i]});
    }
  }
  // The names skip some bits: there is no row for DB10, DB6, DB1 or DB0.
  const std::pair<const char*, const char*> dac8734[12] = {
      {"DB15", "A/B"},    {"DB14", "LD"},     {"DB13", "RST"},    {"DB12", "PD-A"},
      {"DB11", "PD-B"},   {"DB9", "GPIO-1"},  {"DB8", "GPIO-0"},  {"DB7", "DSDO"},
      {"DB5", "GAIN-3"},  {"DB4", "GAIN-2"},  {"DB3", "GAIN-1"},  {"DB2", "GAIN-0"}};
  for (const auto& [bit, caption] : dac8734) {
    e.push_back({QString("chkDAC8734_") + bit, QString(caption) + " [hidden]"});
  }

  // A group that is still without items gives two blanks before the index, as in "Messkarte:
  // @-1": one from the ": " after the title and one from Join's " @".
  const std::vector<Expected> single = {
      {"Panel1", ""},
      {"Panel2", ""},
      {"Panel3", " [hidden]"},
      {"Panel4", ""},
      {"Panel5", ""},
      {"Panel6", ""},
      {"Panel7", ""},
      {"Panel8", ""},
      {"cbbRotaryInterpolation", "1x Inter.|2x Inter.|4x Inter. @-1"},
      {"cbbRotaryCounterEdge", "rising edge|falling edge @-1"},
      {"chkRotaryCounterClear", "SW Reset"},
      {"chkRotaryCounterHWReset", "HW Reset"},
      {"ComboBox4", "timestamp|volume @-1"},
      {"RadioGroup1", "Messkarte:  @-1"},
      {"RadioGroup2", "Messart: Massebezogen|Differenz @0"},
      {"RadioButton5", "Einzelwerte [checked]"},
      {"RadioButton6", "Automatik"},
      {"Edit33", "1000 [disabled]"},
      {"Label41", "Hz [disabled]"},
      {"CheckBox70", "externer Takt [disabled]"},
      {"lblCardName", "---"},
      {"lblCardSerial", "---"},
      {"lblHardwareRevision", "---"},
      {"lblHWExtensions", "---"},
      {"lblSWExtensions", "---"},
      {"chkShowBinary", "Show Binary"},
      {"Button37", "Reset Settings"},
      {"Button38", "Laden"},
      {"Button4", "Hilfe"},
      {"Button1", "Start"},
      {"Button2", "Stop [disabled]"},
      {"Button3", "Beenden"},
      {"pgcSettings",
       "A/D=tsADCSettings|D/A=tsDACSettings|TTL=tsTTLSettings|CT=tsCTSettings|Benchmark=tsBenchMark @0"},
      {"rbtnADC12Bit", "12 Bit"},
      {"rbtnADC16Bit", "16 Bit"},
      {"rbtnADC24Bit", "24 Bit"},
      {"RadioButton1", "   0,00..+10,00 V"},
      {"RadioButton2", "-10,00..+10,00 V [checked]"},
      {"cbbADCConverter", "ADC Unit A|ADC Unit B @0 [disabled]"},
      {"SaveADPoti", "Save"},
      {"Button39", "Default"},
      {"ResetADPoti", "Reset"},
      {"btnADCorrectionValue", "Set Correction Value [disabled]"},
      {"RadioButton7", "12 Bit"},
      {"RadioButton8", "16 Bit"},
      {"DARangeGroup", "Spannungsbereich:  @-1"},
      {"ComboBox3", "DAC A|DAC B|DAC C|DAC D|All DACs @0"},
      {"FineGainDAC", "0"},
      {"FineGainDAC_Down", "-"},
      {"FineGainDAC_Up", "+"},
      {"OffsetDAC", "0"},
      {"OffsetDAC_Down", "-"},
      {"OffsetDAC_Up", "+"},
      {"SaveDAAbgleich", "Save"},
      {"btnDAAbgleichDefault", "Default"},
      {"btnDAAbgleichReset", "Reset"},
      {"lblDACType", ""},
      {"pnlDAC8734_Control", " [hidden]"},
      {"CheckBox33", "PA"},
      {"CheckBox34", "PB"},
      {"CheckBox35", "PC"},
      {"CheckBox36", "PD"},
      {"RadioGroup3", "Zählermodus: Impuls|Frequenz @0"},
      {"btnBenchmarkADSingle", "AD Single"},
      {"edtAvgSingleADSpeed", " [read-only]"},
      {"lblBenchMarkState", " [hidden]"},
      {"StatusBar1", ""},
  };
  e.insert(e.end(), single.begin(), single.end());
  return e;
}

// Uses the fixture's default of one "standard" board.
class LayoutTest : public WindowFixture {};

TEST_F(LayoutTest, EveryMainWindowControlOnceWithItsStartState) {
  TForm1& form = CreateWindows();
  for (const Expected& c : MainWindowControls()) {
    // The search covers all descendants, so controls on tab pages and in panels are found as well.
    // A missing or doubled name ends the test, since front() needs an entry; a wrong description
    // only records a failure and the loop goes on.
    const QList<QWidget*> found = form.findChildren<QWidget*>(c.Name);
    ASSERT_EQ(found.size(), 1) << c.Name.toStdString();
    EXPECT_EQ(Describe(found.front()).toStdString(), c.Description.toStdString()) << c.Name.toStdString();
  }
  // The numbered families are kept in arrays under their numbers.
  EXPECT_EQ(form.Edit[17]->objectName(), "Edit17");
  EXPECT_EQ(form.Button[36]->objectName(), "Button36");
  EXPECT_EQ(form.CheckBox[40]->objectName(), "CheckBox40");
  EXPECT_EQ(form.TrackBar[8]->objectName(), "TrackBar8");
  EXPECT_EQ(form.ADPotiValue[3]->objectName(), "ADPoti3Value");
  EXPECT_EQ(form.PCMCheckBox[3][5]->objectName(), "chkADC1_R_DF");
}

TEST_F(LayoutTest, FixedGeometryAndCaption) {
  TForm1& form = CreateWindows();
  EXPECT_EQ(form.windowTitle(), "Talvisto PCI Testcenter");
  EXPECT_EQ(form.size(), QSize(736, 750));
  EXPECT_EQ(form.Button3->geometry(), QRect(648, 701, 83, 25));
  EXPECT_EQ(form.StatusBar1->geometry(), QRect(0, 731, 736, 19));
  // Direct children only, because geometry() is relative to the parent and a nested control's
  // position could not be compared with the window's area. That area is 731 high: the window's 750
  // less the 19 of the status bar.
  for (const QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w == form.StatusBar1 || w->isHidden()) continue;
    EXPECT_TRUE(QRect(0, 0, 736, 731).contains(w->geometry())) << w->objectName().toStdString();
  }
  // Side by side; the last panel takes the rest of the bar.
  const int lefts[5] = {0, 250, 350, 450, 550};
  // Each left edge is the sum of the widths before it; the last panel starts at 550 and gets 736 -
  // 550 = 186.
  const int widths[5] = {250, 100, 100, 100, 186};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(form.StatusPanel[i]->x(), lefts[i]) << "panel " << i;
    EXPECT_EQ(form.StatusPanel[i]->width(), widths[i]) << "panel " << i;
  }
}

TEST_F(LayoutTest, TimersDisabledWithTheFormsIntervals) {
  TForm1& form = CreateWindows();
  const std::pair<const char*, int> timers[6] = {{"Timer1", 250}, {"Timer2", 50}, {"Timer3", 100},
                                                 {"Timer4", 100}, {"Timer5", 10}, {"Timer6", 1000}};
  for (const auto& [name, interval] : timers) {
    const auto* t = form.findChild<QTimer*>(name);
    // Ends the test when the timer is missing, since the next lines dereference it. Intervals are
    // in milliseconds.
    ASSERT_NE(t, nullptr) << name;
    EXPECT_FALSE(t->isActive()) << name;
    EXPECT_EQ(t->interval(), interval) << name;
  }
}

TEST_F(LayoutTest, WindowStateStartsZeroed) {
  TForm1& form = CreateWindows();
  EXPECT_EQ(form.SelectedBoard(), -1);
  EXPECT_EQ(form.EntryCount(), 0);
  EXPECT_FALSE(form.Running);
  EXPECT_EQ(form.ADPotiTable[15][3][3], TTrimEntry{});
  EXPECT_EQ(form.DACalTable[0][0][0], TTrimEntry{});
  EXPECT_EQ(form.ChannelPolarity[31], 0);
  // This and the next two values are not read through the form, so their zeros also rest on the
  // fixture putting the units back before each test.
  EXPECT_FALSE(CalibrationAvailable);
  EXPECT_EQ(PotiWordCache[3], 0);
  EXPECT_EQ(ADAverageBuffer[15][256], 0.0);

  // An entry names its board, which need not be its position.
  form.AddBoardEntry("vexaPCI/HS", 1);
  EXPECT_EQ(form.EntryBoard(0), 1);
  EXPECT_EQ(form.SelectedBoard(), -1);
  // Adding an entry selects nothing, so SelectedBoard is still -1 until an item is picked. Picking
  // position 0 then gives board 1, the number stored with the entry.
  form.RadioGroup1->SetItemIndex(0);
  EXPECT_EQ(form.SelectedBoard(), 1);
}

TEST_F(LayoutTest, SmallWindows) {
  CreateWindows();
  EXPECT_EQ(FormHelp->windowTitle(), "Hilfe");
  // On creation the memo holds its own name as text, not yet the help.
  EXPECT_EQ(Describe(FormHelp->Memo1), "Memo1");
  EXPECT_EQ(FormHelp->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(FormHelp->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(Describe(FormHelp->Button1), "OK");

  EXPECT_EQ(Binary->windowTitle(), "Binary");
  // Above every other window, other programs' too, and owned by the main
  // window; the program's dialogs stand above it (see the screen test).
  EXPECT_TRUE(Binary->windowFlags() & Qt::WindowStaysOnTopHint);
  // A widget has a window handle only once its native window exists, and the owner is read from
  // that handle. Creating the windows must therefore already have made it, although Binary is
  // still hidden.
  ASSERT_NE(Binary->windowHandle(), nullptr);
  EXPECT_EQ(Binary->windowHandle()->transientParent(), Form1->windowHandle());
  const char* blocks[4] = {"Kanal 0..7", "Kanal 8..15", "Kanal 16..23", "Kanal 24..31"};
  // The Label array is indexed by the number in the name, from 1. (n - 1) / 8 picks the block:
  // labels 1 to 8 give 0, label 9 gives 1 ("Kanal 8..15") and label 32 gives 3.
  for (int n = 1; n <= 32; ++n) {
    const QList<QLabel*> found = Binary->findChildren<QLabel*>(QString("Label%1").arg(n));
    ASSERT_EQ(found.size(), 1) << n;
    EXPECT_EQ(found.front(), Binary->Label[static_cast<size_t>(n)]);
    EXPECT_EQ(found.front()->text(), "0000 0000-0000 0000-0000 0000");
    EXPECT_EQ(qobject_cast<QGroupBox*>(found.front()->parentWidget())->title(), blocks[(n - 1) / 8]) << n;
  }

  EXPECT_EQ(ChannelSettings->windowTitle(), "ChannelSettings");
  // The blank after "keine Verstärkung" belongs to the item's text.
  EXPECT_EQ(Describe(ChannelSettings->ComboBox1),
            "keine Verstärkung |2x/10x Verstärkung|4x/100x Verstärkung|8x/1000x Verstärkung @0");
  EXPECT_EQ(Describe(ChannelSettings->ComboBox2), "unipolar (0..10V)|bipolar (-10..10V) @0");
  EXPECT_EQ(Describe(ChannelSettings->ComboBox3),
            "kein Oversampling|2x Oversampling|4x Oversampling|8x Oversampling|16x Oversampling @0");
  EXPECT_FALSE(ChannelSettings->ComboBox1->isEditable());
  EXPECT_EQ(Describe(ChannelSettings->Button1), "OK");

  // The windows other than the main window stay hidden until shown.
  EXPECT_TRUE(FormHelp->isHidden());
  EXPECT_TRUE(Binary->isHidden());
  EXPECT_TRUE(ChannelSettings->isHidden());
}

// The shipped help text is laid out in columns with blanks: in the memo's
// font every character it uses is equally wide, and its widest line fits the
// memo without scrolling.
TEST_F(LayoutTest, HelpTextKeepsItsColumns) {
  CreateWindows();
  QPlainTextEdit* memo = FormHelp->Memo1;
  // QFontInfo describes the font actually in use, which may differ from the one asked for when
  // that is not installed.
  EXPECT_TRUE(QFontInfo(memo->font()).fixedPitch()) << QFontInfo(memo->font()).family().toStdString();
  QFile file(KX4_SOURCE_DATA_DIR "/README.TXT");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  const QFontMetrics metrics(memo->font());
  // Collects the distinct character widths; exactly one may remain. A letter that came out wider
  // or narrower than the rest, such as an umlaut from a substitute font, would add a second. An
  // empty file leaves none and fails too.
  QSet<int> widths;
  for (const QChar c : text) {
    if (c != '\n') widths.insert(metrics.horizontalAdvance(c));
  }
  EXPECT_EQ(widths.size(), 1);
  int widest = 0;
  for (const QString& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
  // The width left for text: the memo less its frame on both sides, the vertical scroll bar, which
  // is always on, and the document's margin on both sides. The bar's size hint gives its width
  // without the window having been shown.
  const int room = memo->width() - 2 * memo->frameWidth() - memo->verticalScrollBar()->sizeHint().width() -
                   2 * static_cast<int>(memo->document()->documentMargin());
  EXPECT_LE(widest, room);
}

}  // namespace
