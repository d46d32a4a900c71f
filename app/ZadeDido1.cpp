// The main window's controls, built from small tables, their wiring to the
// handlers, and the window's state.
#include "app/ZadeDido1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "app/AnalogBinary.h"
#include "app/BoardText.h"
#include "app/ChannelSetting.h"
#include "app/QtViews.h"
#include "app/RadioGroup.h"
#include "app/ZadeDidoHilfe.h"

bool CalibrationAvailable = false;
bool TimerBusy1 = false;
bool TimerBusy2 = false;
bool TimerBusy3 = false;
bool TimerBusy4 = false;
bool TimerBusy5 = false;
int32_t PotiWordCache[4] = {};
uint32_t SampleRate = 0;
double ADAverageBuffer[kBoardRows][257] = {};

TForm1* Form1 = nullptr;
TFormHelp* FormHelp = nullptr;
TBinary* Binary = nullptr;
TChannelSettings* ChannelSettings = nullptr;

void ResetZadeDido1() {
  CalibrationAvailable = false;
  TimerBusy1 = TimerBusy2 = TimerBusy3 = TimerBusy4 = TimerBusy5 = false;
  std::memset(PotiWordCache, 0, sizeof PotiWordCache);
  SampleRate = 0;
  std::memset(ADAverageBuffer, 0, sizeof ADAverageBuffer);
}

namespace {

// The window's only fixed geometry: the client size follows from "Beenden".
constexpr QRect kButton3Geometry{648, 701, 83, 25};
constexpr int kStatusBarHeight = 19;
// The last panel takes the rest of the bar.
constexpr int kStatusPanelWidths[kStatusPanelCount - 1] = {250, 100, 100, 100};

template <class W, class... Args>
W* Make(QWidget* parent, const char* name, const QRect& geometry, Args&&... args) {
  W* w = new W(std::forward<Args>(args)..., parent);
  if (name != nullptr && *name != '\0') w->setObjectName(name);
  w->setGeometry(geometry);
  return w;
}

// A vertical track bar whose groove has no fill: styles that colour the
// groove from the minimum up to the thumb would colour it from +10 V down,
// so that it shrank as the voltage grew. The thumb alone shows the position.
class TTrackBar : public QSlider {
 public:
  using QSlider::QSlider;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The groove as it looks with the thumb at the minimum, where no style
    // fills any of it; then the ticks and the thumb where the thumb is.
    QStyleOptionSlider groove = option;
    groove.subControls = QStyle::SC_SliderGroove;
    groove.sliderPosition = groove.sliderValue = minimum();
    style()->drawComplexControl(QStyle::CC_Slider, &groove, &painter, this);
    option.subControls = QStyle::SC_SliderHandle;
    if (tickPosition() != NoTicks) option.subControls |= QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
  }
};

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
  return Make<QLabel>(parent, name, geometry, text);
}

QFrame* MakePanel(QWidget* parent, const char* name, const QRect& geometry, const char* heading = nullptr) {
  auto* panel = Make<QFrame>(parent, name, geometry);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  if (heading != nullptr) {
    QLabel* h = MakeLabel(panel, nullptr, heading, {6, 3, geometry.width() - 12, 16});
    QFont bold = h->font();
    bold.setBold(true);
    h->setFont(bold);
  }
  return panel;
}

QComboBox* MakeList(QWidget* parent, const char* name, const QRect& geometry, const QStringList& items,
                    int selected) {
  auto* list = Make<QComboBox>(parent, name, geometry);
  list->addItems(items);
  list->setCurrentIndex(selected);
  return list;
}

// The four digital ports, in the order of their lines.
constexpr const char* kPorts[4] = {"PA", "PB", "PC", "PD"};

QString Numbered(const char* stem, int n) { return QString("%1%2").arg(stem).arg(n); }
QString TwoDigits(int n) { return QString("%1").arg(n, 2, 10, QChar('0')); }

struct ButtonSpec {
  QPushButton* TForm1::*Member;
  const char* Name;
  const char* Caption;
  QRect Geometry;
  bool Enabled;
};

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName("Form1");
  setWindowTitle("Zadedidoramm");
  setFont(app::WindowFont());
  BuildControls();
  ConnectHandlers();
  FormCreate(this);
  DockStatusBar();
}

TForm1::~TForm1() { FormDestroy(this); }

void TForm1::BuildControls() {
  BuildAnalogInputPanel();
  BuildCounterPanel();
  BuildEncoderPanel();
  BuildLeftColumn();
  BuildIdentityPanel();
  BuildAnalogOutputPanel();
  BuildDigitalLinePanels();
  BuildButtons();
  BuildSettingsPages();
  BuildLoadingPanel();
  BuildStatusBar();
  BuildTimers();
}

// The A/D panel: four columns of eight channels, column c holding 8c..8c+7.
void TForm1::BuildAnalogInputPanel() {
  Panel1 = MakePanel(this, "Panel1", {5, 5, 560, 222}, "A/D-Wandlung");
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const int x = 6 + (ch / 8) * 138;
    const int y = 24 + (ch % 8) * 24;
    const auto n = static_cast<size_t>(ch + 1);
    Label[n] = MakeLabel(Panel1, qPrintable(Numbered("Label", ch + 1)), "Kanal " + TwoDigits(ch), {x, y + 2, 50, 18});
    Edit[n] = Make<QLineEdit>(Panel1, qPrintable(Numbered("Edit", ch + 1)), {x + 50, y, 62, 21}, "n/a");
    Button[n + 4] = Make<QPushButton>(Panel1, qPrintable(Numbered("Button", ch + 5)), {x + 114, y, 20, 21}, "...");
  }
}

void TForm1::BuildCounterPanel() {
  Panel4 = MakePanel(this, "Panel4", {570, 5, 161, 140}, "Zähler");
  for (int k = 1; k <= 5; ++k) {
    const int y = 24 + (k - 1) * 23;
    CTLabel[static_cast<size_t>(k)] =
        MakeLabel(Panel4, qPrintable(Numbered("CTLabel", k)), "Kanal " + TwoDigits(k - 1), {8, y + 2, 56, 18});
    Counter[static_cast<size_t>(k)] = Make<QLineEdit>(Panel4, qPrintable(Numbered("Counter", k)), {66, y, 88, 21}, "n/a");
  }
}

// The encoder options, below the counters.
void TForm1::BuildEncoderPanel() {
  Panel8 = MakePanel(this, "Panel8", {570, 150, 161, 128});
  cbbRotaryInterpolation =
      MakeList(Panel8, "cbbRotaryInterpolation", {6, 6, 149, 22}, {"1x Inter.", "2x Inter.", "4x Inter."}, -1);
  cbbRotaryCounterEdge = MakeList(Panel8, "cbbRotaryCounterEdge", {6, 31, 149, 22}, {"rising edge", "falling edge"}, -1);
  chkRotaryCounterClear = Make<QCheckBox>(Panel8, "chkRotaryCounterClear", {8, 56, 145, 20}, "SW Reset");
  chkRotaryCounterHWReset = Make<QCheckBox>(Panel8, "chkRotaryCounterHWReset", {8, 77, 145, 20}, "HW Reset");
  ComboBox4 = MakeList(Panel8, "ComboBox4", {6, 100, 149, 22}, {"timestamp", "volume"}, -1);
}

// The board list, the input wiring, the measuring mode and the sample rate.
void TForm1::BuildLeftColumn() {
  RadioGroup1 = Make<TRadioGroup>(this, "RadioGroup1", {5, 232, 145, 118}, "Messkarte", QStringList{});
  RadioGroup2 =
      Make<TRadioGroup>(this, "RadioGroup2", {5, 354, 145, 64}, "Messart", QStringList{"Massebezogen", "Differenz"});
  RadioGroup2->SetItemIndex(0);
  auto* mode = Make<QGroupBox>(this, nullptr, {5, 422, 145, 64}, "Messmodus");
  RadioButton5 = Make<QRadioButton>(mode, "RadioButton5", {10, 18, 125, 20}, "Einzelwerte");
  RadioButton6 = Make<QRadioButton>(mode, "RadioButton6", {10, 39, 125, 20}, "Automatik");
  RadioButton5->setChecked(true);
  auto* rate = Make<QGroupBox>(this, nullptr, {5, 490, 145, 72}, "Abtastrate");
  Edit33 = Make<QLineEdit>(rate, "Edit33", {10, 20, 80, 21}, "1000");
  Label41 = MakeLabel(rate, "Label41", "Hz", {96, 22, 30, 18});
  CheckBox70 = Make<QCheckBox>(rate, "CheckBox70", {10, 46, 128, 20}, "externer Takt");
  for (QWidget* w : std::initializer_list<QWidget*>{Edit33, Label41, CheckBox70}) w->setEnabled(false);
}

// The identity panel and the binary switch, below the left column.
void TForm1::BuildIdentityPanel() {
  Panel7 = MakePanel(this, "Panel7", {5, 568, 145, 130});
  QLabel** identity[5] = {&lblCardName, &lblCardSerial, &lblHardwareRevision, &lblHWExtensions, &lblSWExtensions};
  static constexpr const char* kIdentityNames[5] = {"lblCardName", "lblCardSerial", "lblHardwareRevision",
                                                    "lblHWExtensions", "lblSWExtensions"};
  for (int i = 0; i < 5; ++i) *identity[i] = MakeLabel(Panel7, kIdentityNames[i], "---", {8, 6 + i * 24, 131, 20});
  // Board texts show as they stand, even where they look like markup.
  for (QLabel* l : {lblCardName, lblCardSerial}) l->setTextFormat(Qt::PlainText);
  chkShowBinary = Make<QCheckBox>(this, "chkShowBinary", {8, 703, 140, 20}, "Show Binary");
}

// The D/A panel: eight vertical track bars, the minimum at the top, with
// tick marks only at the two ends. Up, Page Up and the wheel turned up move
// the thumb up, towards the minimum.
void TForm1::BuildAnalogOutputPanel() {
  Panel2 = MakePanel(this, "Panel2", {155, 232, 400, 192});
  for (int k = 1; k <= 8; ++k) {
    const int x = (k - 1) * 50;
    auto* heading = MakeLabel(Panel2, nullptr, QString("DA %1").arg(k - 1), {x + 3, 5, 44, 16});
    heading->setAlignment(Qt::AlignHCenter);
    auto* bar = Make<TTrackBar>(Panel2, qPrintable(Numbered("TrackBar", k)), {x + 10, 22, 30, 146}, Qt::Vertical);
    bar->setRange(-1000, 1000);
    bar->setValue(0);
    bar->setInvertedAppearance(true);
    bar->setInvertedControls(true);
    bar->setTickPosition(QSlider::TicksBothSides);
    bar->setTickInterval(2000);
    TrackBar[static_cast<size_t>(k)] = bar;
    DAText[static_cast<size_t>(k)] = MakeLabel(Panel2, qPrintable(Numbered("DAText", k)), "n/a", {x + 1, 170, 48, 16});
    DAText[static_cast<size_t>(k)]->setAlignment(Qt::AlignHCenter);
  }
}

// The digital lines: four ports of eight per panel; inputs are
// CheckBox1..32, outputs CheckBox37..68 (line i is CheckBox(i+36)).
void TForm1::BuildDigitalLinePanels() {
  Panel5 = MakePanel(this, "Panel5", {560, 284, 171, 124}, "TTL-Eingang");
  Panel6 = MakePanel(this, "Panel6", {560, 414, 171, 124}, "TTL-Ausgang");
  QFrame* linePanels[2] = {Panel5, Panel6};
  for (int p = 0; p < 2; ++p) {
    for (int port = 0; port < 4; ++port) {
      const int y = 24 + port * 24;
      MakeLabel(linePanels[p], nullptr, kPorts[port], {8, y + 1, 22, 18});
      for (int bit = 0; bit < 8; ++bit) {
        const int n = (p == 0 ? 1 : 37) + port * 8 + bit;
        CheckBox[static_cast<size_t>(n)] = Make<QCheckBox>(linePanels[p], qPrintable(Numbered("CheckBox", n)),
                                                           {32 + bit * 17, y, 17, 20});
      }
    }
  }
  for (int n = 45; n <= 52; ++n) CheckBox[static_cast<size_t>(n)]->setEnabled(false);
  for (int n = 61; n <= 68; ++n) CheckBox[static_cast<size_t>(n)]->setEnabled(false);
}

// The buttons at the lower right; "Beenden" is the lowest and rightmost one.
void TForm1::BuildButtons() {
  const ButtonSpec buttons[] = {
      {&TForm1::Button37, "Button37", "Reset Settings", {560, 643, 83, 25}, true},
      {&TForm1::Button38, "Button38", "Laden", {648, 643, 83, 25}, true},
      {&TForm1::Button1, "Button1", "Start", {560, 672, 83, 25}, true},
      {&TForm1::Button2, "Button2", "Stop", {648, 672, 83, 25}, false},
      {&TForm1::Button4, "Button4", "Hilfe", {560, 701, 83, 25}, true},
      {&TForm1::Button3, "Button3", "Beenden", kButton3Geometry, true},
  };
  for (const ButtonSpec& b : buttons) {
    this->*b.Member = Make<QPushButton>(this, b.Name, b.Geometry, b.Caption);
    (this->*b.Member)->setEnabled(b.Enabled);
  }
}

// The settings pages below the D/A panel, the "A/D" page in front.
void TForm1::BuildSettingsPages() {
  pgcSettings = Make<QTabWidget>(this, "pgcSettings", {155, 430, 400, 296});
  struct PageSpec {
    QWidget* TForm1::*Member;
    const char* Name;
    const char* Caption;
  };
  const PageSpec pages[] = {{&TForm1::tsADCSettings, "tsADCSettings", "A/D"},
                            {&TForm1::tsDACSettings, "tsDACSettings", "D/A"},
                            {&TForm1::tsTTLSettings, "tsTTLSettings", "TTL"},
                            {&TForm1::tsCTSettings, "tsCTSettings", "CT"},
                            {&TForm1::tsBenchMark, "tsBenchMark", "Benchmark"}};
  for (const PageSpec& p : pages) {
    auto* page = new QWidget;
    page->setObjectName(p.Name);
    pgcSettings->addTab(page, p.Caption);
    this->*p.Member = page;
  }
  pgcSettings->setCurrentIndex(0);
  BuildAnalogInputPage();
  BuildAnalogOutputPage();
  BuildPortDirectionPage();
  BuildCounterModePage();
  BuildBenchmarkPage();
}

// The "A/D" page: resolution, input range and the trim potentiometers.
void TForm1::BuildAnalogInputPage() {
  QWidget* ad = tsADCSettings;
  auto* adResolution = Make<QGroupBox>(ad, nullptr, {4, 4, 138, 84}, "Auflösung");
  rbtnADC12Bit = Make<QRadioButton>(adResolution, "rbtnADC12Bit", {8, 18, 110, 20}, "12 Bit");
  rbtnADC16Bit = Make<QRadioButton>(adResolution, "rbtnADC16Bit", {8, 39, 110, 20}, "16 Bit");
  rbtnADC24Bit = Make<QRadioButton>(adResolution, "rbtnADC24Bit", {8, 60, 110, 20}, "24 Bit");
  auto* adRange = Make<QGroupBox>(ad, nullptr, {4, 92, 138, 64}, "Spannungsbereich");
  RadioButton1 = Make<QRadioButton>(adRange, "RadioButton1", {8, 18, 126, 20}, "   0,00..+10,00 V");
  RadioButton2 = Make<QRadioButton>(adRange, "RadioButton2", {8, 39, 126, 20}, "-10,00..+10,00 V");
  RadioButton2->setChecked(true);

  auto* adTrim = Make<QGroupBox>(ad, nullptr, {146, 4, 246, 152}, "Abgleich");
  for (int p = 0; p < 4; ++p) {
    const int y = 18 + p * 25;
    const auto i = static_cast<size_t>(p);
    PotiLabel[i] = MakeLabel(adTrim, qPrintable(QString("PotiLabel%1").arg(p)), QString("Poti %1").arg(p), {8, y + 2, 60, 18});
    ADPotiDown[i] = Make<QPushButton>(adTrim, qPrintable(QString("ADPoti%1Down").arg(p)), {68, y, 22, 22}, "-");
    ADPotiValue[i] = Make<QLineEdit>(adTrim, qPrintable(QString("ADPoti%1Value").arg(p)), {92, y, 38, 22}, "0");
    ADPotiUp[i] = Make<QPushButton>(adTrim, qPrintable(QString("ADPoti%1Up").arg(p)), {132, y, 22, 22}, "+");
    ADPotiDown[i]->setEnabled(false);
    ADPotiUp[i]->setEnabled(false);
  }
  cbbADCConverter = MakeList(adTrim, "cbbADCConverter", {8, 122, 104, 22}, {"ADC Unit A", "ADC Unit B"}, 0);
  cbbADCConverter->setEnabled(false);
  SaveADPoti = Make<QPushButton>(adTrim, "SaveADPoti", {160, 18, 80, 24}, "Save");
  Button39 = Make<QPushButton>(adTrim, "Button39", {160, 44, 80, 24}, "Default");
  ResetADPoti = Make<QPushButton>(adTrim, "ResetADPoti", {160, 70, 80, 24}, "Reset");
  btnADCorrectionValue = Make<QPushButton>(adTrim, "btnADCorrectionValue", {116, 121, 124, 24}, "Set Correction Value");
  btnADCorrectionValue->setEnabled(false);
  BuildPcmGroups();
}

// The PCM groups of the 24-bit boards on the A/D page, hidden until such a
// board is shown. The second pair's names have R and L swapped against their
// captions.
void TForm1::BuildPcmGroups() {
  struct PcmSpec {
    QGroupBox* TForm1::*Member;
    const char* Name;
    const char* Caption;
    const char* Stem;
    const char* GainSuffix;
    int Slot;  // index in PCMCheckBox
    int Column;
  };
  const PcmSpec pcm[4] = {{&TForm1::grpPCM_ADC0_L, "grpPCM_ADC0_L", "0L", "chkADC0_L_", "Gain", 0, 0},
                          {&TForm1::grpPCM_ADC0_R, "grpPCM_ADC0_R", "0R", "chkADC0_R_", "GAIN", 1, 1},
                          {&TForm1::grpPCM_ADC1_R, "grpPCM_ADC1_R", "1L", "chkADC1_R_", "GAIN", 3, 2},
                          {&TForm1::grpPCM_ADC1_L, "grpPCM_ADC1_L", "1R", "chkADC1_L_", "GAIN", 2, 3}};
  for (const PcmSpec& g : pcm) {
    auto* box = Make<QGroupBox>(tsADCSettings, g.Name, {4 + g.Column * 97, 160, 94, 84}, g.Caption);
    const char* suffixes[6] = {g.GainSuffix, "SE", "DC", "ICP", "HP", "DF"};
    static constexpr const char* kCaptions[6] = {"Gain", "SE", "DC", "ICP", "HP", "DF"};
    // Two columns inside the frame, the wider one for "Gain".
    static constexpr int kColumnX[2] = {3, 51};
    static constexpr int kColumnWidth[2] = {48, 41};
    for (int i = 0; i < 6; ++i) {
      PCMCheckBox[static_cast<size_t>(g.Slot)][static_cast<size_t>(i)] =
          Make<QCheckBox>(box, qPrintable(QString(g.Stem) + suffixes[i]),
                          {kColumnX[i % 2], 16 + (i / 2) * 21, kColumnWidth[i % 2], 20}, kCaptions[i]);
    }
    box->setVisible(false);
    this->*g.Member = box;
  }
}

// The "D/A" page: resolution, output range and the trims of each DAC.
void TForm1::BuildAnalogOutputPage() {
  QWidget* da = tsDACSettings;
  auto* daResolution = Make<QGroupBox>(da, nullptr, {4, 4, 142, 64}, "Auflösung");
  RadioButton7 = Make<QRadioButton>(daResolution, "RadioButton7", {8, 18, 110, 20}, "12 Bit");
  RadioButton8 = Make<QRadioButton>(daResolution, "RadioButton8", {8, 39, 110, 20}, "16 Bit");
  DARangeGroup = Make<TRadioGroup>(da, "DARangeGroup", {4, 72, 142, 112}, "Spannungsbereich", QStringList{});

  auto* daTrim = Make<QGroupBox>(da, nullptr, {150, 4, 242, 150}, "Abgleich");
  ComboBox3 = MakeList(daTrim, "ComboBox3", {8, 18, 100, 22}, {"DAC A", "DAC B", "DAC C", "DAC D", "All DACs"}, 0);
  MakeLabel(daTrim, nullptr, "Gain", {8, 48, 44, 18});
  FineGainDAC_Down = Make<QPushButton>(daTrim, "FineGainDAC_Down", {52, 46, 22, 22}, "-");
  FineGainDAC = Make<QLineEdit>(daTrim, "FineGainDAC", {76, 46, 40, 22}, "0");
  FineGainDAC_Up = Make<QPushButton>(daTrim, "FineGainDAC_Up", {118, 46, 22, 22}, "+");
  MakeLabel(daTrim, nullptr, "Offset", {8, 74, 44, 18});
  OffsetDAC_Down = Make<QPushButton>(daTrim, "OffsetDAC_Down", {52, 72, 22, 22}, "-");
  OffsetDAC = Make<QLineEdit>(daTrim, "OffsetDAC", {76, 72, 40, 22}, "0");
  OffsetDAC_Up = Make<QPushButton>(daTrim, "OffsetDAC_Up", {118, 72, 22, 22}, "+");
  SaveDAAbgleich = Make<QPushButton>(daTrim, "SaveDAAbgleich", {150, 18, 84, 24}, "Save");
  btnDAAbgleichDefault = Make<QPushButton>(daTrim, "btnDAAbgleichDefault", {150, 44, 84, 24}, "Default");
  btnDAAbgleichReset = Make<QPushButton>(daTrim, "btnDAAbgleichReset", {150, 70, 84, 24}, "Reset");
  lblDACType = MakeLabel(daTrim, "lblDACType", "", {8, 104, 226, 18});
  BuildDac8734ControlWord();
}

// The DAC8734 control word on the D/A page, one hidden box per bit.
void TForm1::BuildDac8734ControlWord() {
  pnlDAC8734_Control = Make<QFrame>(tsDACSettings, "pnlDAC8734_Control", {4, 188, 388, 52});
  pnlDAC8734_Control->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  struct BitSpec {
    const char* Name;
    const char* Caption;
  };
  static constexpr BitSpec kDac8734Bits[12] = {
      {"chkDAC8734_DB15", "A/B"},    {"chkDAC8734_DB14", "LD"},     {"chkDAC8734_DB13", "RST"},
      {"chkDAC8734_DB12", "PD-A"},   {"chkDAC8734_DB11", "PD-B"},   {"chkDAC8734_DB9", "GPIO-1"},
      {"chkDAC8734_DB8", "GPIO-0"},  {"chkDAC8734_DB7", "DSDO"},    {"chkDAC8734_DB5", "GAIN-3"},
      {"chkDAC8734_DB4", "GAIN-2"},  {"chkDAC8734_DB3", "GAIN-1"},  {"chkDAC8734_DB2", "GAIN-0"}};
  for (int i = 0; i < 12; ++i) {
    auto* box = Make<QCheckBox>(pnlDAC8734_Control, kDac8734Bits[i].Name, {6 + (i % 6) * 63, 4 + (i / 6) * 23, 62, 20},
                                kDac8734Bits[i].Caption);
    box->setVisible(false);
    chkDAC8734[static_cast<size_t>(i)] = box;
  }
  pnlDAC8734_Control->setVisible(false);
}

// The "TTL" page: the port directions, checked = the port is an output.
void TForm1::BuildPortDirectionPage() {
  auto* directions = Make<QGroupBox>(tsTTLSettings, nullptr, {4, 4, 220, 56}, "TTL Ausgänge");
  for (int port = 0; port < 4; ++port) {
    CheckBox[static_cast<size_t>(33 + port)] =
        Make<QCheckBox>(directions, qPrintable(Numbered("CheckBox", 33 + port)), {8 + port * 52, 24, 50, 20}, kPorts[port]);
  }
}

// The "CT" page: the counters count pulses or measure a frequency.
void TForm1::BuildCounterModePage() {
  RadioGroup3 =
      Make<TRadioGroup>(tsCTSettings, "RadioGroup3", {4, 4, 150, 66}, "Zählermodus", QStringList{"Impuls", "Frequenz"});
  RadioGroup3->SetItemIndex(0);
}

// The "Benchmark" page: the single-value rate.
void TForm1::BuildBenchmarkPage() {
  btnBenchmarkADSingle = Make<QPushButton>(tsBenchMark, "btnBenchmarkADSingle", {8, 8, 90, 25}, "AD Single");
  edtAvgSingleADSpeed = Make<QLineEdit>(tsBenchMark, "edtAvgSingleADSpeed", {106, 10, 90, 21});
  edtAvgSingleADSpeed->setReadOnly(true);
  MakeLabel(tsBenchMark, nullptr, "Hz", {200, 12, 30, 18});
  lblBenchMarkState = MakeLabel(tsBenchMark, "lblBenchMarkState", "", {8, 42, 200, 18});
  lblBenchMarkState->setVisible(false);
}

// The loading panel, hidden in the middle of the window.
void TForm1::BuildLoadingPanel() {
  Panel3 = Make<QLabel>(this, "Panel3", {218, 345, 300, 50});
  Panel3->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel3->setAlignment(Qt::AlignCenter);
  Panel3->setAutoFillBackground(true);
  Panel3->setVisible(false);
  Panel3->setTextFormat(Qt::PlainText);  // its caption names the board
}

// The status bar along the bottom edge, five panels side by side placed by
// DockStatusBar: the bar's own layout would take a third of its 19 pixels
// for margins and cut the panels' texts.
void TForm1::BuildStatusBar() {
  StatusBar1 = Make<QStatusBar>(this, "StatusBar1", {0, 0, 0, kStatusBarHeight});
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setFixedHeight(kStatusBarHeight);
  for (int i = 0; i < kStatusPanelCount; ++i) {
    auto* panel = new QLabel(StatusBar1);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setContentsMargins(2, 0, 2, 0);
    StatusPanel[static_cast<size_t>(i)] = panel;
  }
  // The kernel's identification is a board text.
  for (QLabel* panel : StatusPanel) panel->setTextFormat(Qt::PlainText);
}

// The timers, all disabled; the run control sets the polling intervals anew.
void TForm1::BuildTimers() {
  struct TimerSpec {
    QTimer* TForm1::*Member;
    const char* Name;
    int Interval;
  };
  const TimerSpec timers[] = {{&TForm1::Timer1, "Timer1", 250}, {&TForm1::Timer2, "Timer2", 50},
                              {&TForm1::Timer3, "Timer3", 100}, {&TForm1::Timer4, "Timer4", 100},
                              {&TForm1::Timer5, "Timer5", 10},  {&TForm1::Timer6, "Timer6", 1000}};
  for (const TimerSpec& t : timers) {
    auto* timer = new QTimer(this);
    timer->setObjectName(t.Name);
    timer->setInterval(t.Interval);
    this->*t.Member = timer;
  }
}

void TForm1::ConnectHandlers() {
  // A change made by the program runs a handler just as the user's does, and
  // only when the state really changes: check boxes and radio buttons report
  // through toggled, edit boxes through textChanged, track bars through
  // valueChanged. Combo boxes run their handler only on the user's choice.
  auto click = [this](QPushButton* b, void (TForm1::*handler)(QObject*)) {
    connect(b, &QPushButton::clicked, this, [this, b, handler] { (this->*handler)(b); });
  };
  auto toggled = [this](QAbstractButton* b, void (TForm1::*handler)(QObject*)) {
    connect(b, &QAbstractButton::toggled, this, [this, b, handler] { (this->*handler)(b); });
  };
  auto chosen = [this](QComboBox* c, void (TForm1::*handler)(QObject*)) {
    connect(c, &QComboBox::activated, this, [this, c, handler] { (this->*handler)(c); });
  };
  auto edited = [this](QLineEdit* e, void (TForm1::*handler)(QObject*)) {
    connect(e, &QLineEdit::textChanged, this, [this, e, handler] { (this->*handler)(e); });
  };
  auto ticks = [this](QTimer* t, void (TForm1::*handler)(QObject*)) {
    connect(t, &QTimer::timeout, this, [this, t, handler] { (this->*handler)(t); });
  };

  // Start and shut-down, board selection and display.
  connect(RadioGroup1, &TRadioGroup::Click, this, [this] { RadioGroup1Click(RadioGroup1); });
  lblHWExtensions->installEventFilter(this);
  lblSWExtensions->installEventFilter(this);
  for (QCheckBox* b : chkDAC8734) toggled(b, &TForm1::chkDAC8734_BitChangeClick);
  click(Button38, &TForm1::Button38Click);
  click(Button3, &TForm1::Button3Click);
  click(Button4, &TForm1::Button4Click);

  // Runs. The two mode buttons share one handler, which runs for the one
  // that becomes checked.
  click(Button1, &TForm1::Button1Click);
  click(Button2, &TForm1::Button2Click);
  for (QRadioButton* b : {RadioButton5, RadioButton6}) {
    connect(b, &QRadioButton::toggled, this, [this, b](bool checked) {
      if (checked) RadioButton5Click(b);
    });
  }
  ticks(Timer1, &TForm1::Timer1Timer);
  ticks(Timer2, &TForm1::Timer2Timer);
  ticks(Timer3, &TForm1::Timer3Timer);
  ticks(Timer4, &TForm1::Timer4Timer);
  ticks(Timer5, &TForm1::Timer5Timer);
  for (int n = 33; n <= 36; ++n) toggled(CheckBox[static_cast<size_t>(n)], &TForm1::CheckBox33Click);
  using TrackHandler = void (TForm1::*)(QObject*);
  const TrackHandler tracks[9] = {nullptr,
                                  &TForm1::TrackBar1Change,
                                  &TForm1::TrackBar2Change,
                                  &TForm1::TrackBar3Change,
                                  &TForm1::TrackBar4Change,
                                  &TForm1::TrackBar5Change,
                                  &TForm1::TrackBar6Change,
                                  &TForm1::TrackBar7Change,
                                  &TForm1::TrackBar8Change};
  for (int k = 1; k <= 8; ++k) {
    QSlider* bar = TrackBar[static_cast<size_t>(k)];
    const TrackHandler handler = tracks[k];
    connect(bar, &QSlider::valueChanged, this, [this, bar, handler] { (this->*handler)(bar); });
  }
  for (int n = 5; n <= 36; ++n) click(Button[static_cast<size_t>(n)], &TForm1::Button5Click);
  click(Button37, &TForm1::Button37Click);
  click(btnBenchmarkADSingle, &TForm1::btnBenchmarkADSingleClick);

  // Trims.
  for (QLineEdit* e : ADPotiValue) edited(e, &TForm1::ADPoti0ValueChange);
  edited(FineGainDAC, &TForm1::ADPoti0ValueChange);
  edited(OffsetDAC, &TForm1::ADPoti0ValueChange);
  using StepHandler = void (TForm1::*)(QObject*);
  const StepHandler ups[4] = {&TForm1::SetADPoti0BalanceUpClick, &TForm1::SetADPoti1BalanceUpClick,
                              &TForm1::SetADPoti2BalanceUpClick, &TForm1::SetADPoti3BalanceUpClick};
  const StepHandler downs[4] = {&TForm1::SetADPoti0BalanceDownClick, &TForm1::SetADPoti1BalanceDownClick,
                                &TForm1::SetADPoti2BalanceDownClick, &TForm1::SetADPoti3BalanceDownClick};
  for (size_t p = 0; p < 4; ++p) {
    click(ADPotiUp[p], ups[p]);
    click(ADPotiDown[p], downs[p]);
  }
  click(SaveADPoti, &TForm1::SaveADPotiClick);
  click(ResetADPoti, &TForm1::ResetADPotiClick);
  click(Button39, &TForm1::Button39Click);
  chosen(cbbADCConverter, &TForm1::cbbADCConverterChange);
  chosen(ComboBox3, &TForm1::ComboBox3Change);
  click(FineGainDAC_Up, &TForm1::FineGainDAC_UpClick);
  click(FineGainDAC_Down, &TForm1::FineGainDAC_DownClick);
  click(OffsetDAC_Up, &TForm1::OffsetDAC_UpClick);
  click(OffsetDAC_Down, &TForm1::OffsetDAC_DownClick);
  click(SaveDAAbgleich, &TForm1::SaveDAAbgleichClick);
  click(btnDAAbgleichDefault, &TForm1::btnDAAbgleichDefaultClick);
  click(btnDAAbgleichReset, &TForm1::btnDAAbgleichResetClick);
  click(btnADCorrectionValue, &TForm1::btnADCorrectionValueClick);
  for (size_t i = 0; i < 6; ++i) {
    toggled(PCMCheckBox[0][i], &TForm1::grpPCM_ADC0_Click);
    toggled(PCMCheckBox[1][i], &TForm1::grpPCM_ADC0_Click);
    toggled(PCMCheckBox[2][i], &TForm1::grpPCM_ADC1_Click);
    toggled(PCMCheckBox[3][i], &TForm1::grpPCM_ADC1_Click);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose(this);
  event->accept();
  // The program ends with its main window, even while the bit-pattern window
  // is still open.
  QApplication::quit();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  DockStatusBar();
  QWidget::resizeEvent(event);
}

void TForm1::DockStatusBar() {
  StatusBar1->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);
  // The first four panels keep their widths; the last one takes the rest
  // of the bar, as the last part of a status bar does.
  constexpr int kTop = 2;
  int x = 0;
  for (int i = 0; i < kStatusPanelCount; ++i) {
    const int w = i < kStatusPanelCount - 1 ? kStatusPanelWidths[i] : std::max(width() - x, 0);
    StatusPanel[static_cast<size_t>(i)]->setGeometry(x, kTop, w, kStatusBarHeight - kTop);
    x += w;
  }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter && (watched == lblHWExtensions || watched == lblSWExtensions)) {
    OnMouseEnter(watched);
  }
  return QWidget::eventFilter(watched, event);
}

int32_t TForm1::EntryBoard(int entry) const { return RadioGroup1->Tag(entry); }

int32_t TForm1::SelectedBoard() const {
  const int entry = RadioGroup1->ItemIndex();
  return entry < 0 ? -1 : EntryBoard(entry);
}

int TForm1::EntryCount() const { return RadioGroup1->Count(); }

void TForm1::AddBoardEntry(const std::string& text, int32_t board) {
  RadioGroup1->AddItem(FromBoardText(text), board);
}

TApplicationWindows::TApplicationWindows() {
  form1_ = std::make_unique<TForm1>();
  Form1 = form1_.get();
  formHelp_ = std::make_unique<TFormHelp>();
  FormHelp = formHelp_.get();
  binary_ = std::make_unique<TBinary>();
  Binary = binary_.get();
  app::SetOwner(*Binary, *Form1);
  channelSettings_ = std::make_unique<TChannelSettings>();
  ChannelSettings = channelSettings_.get();
}

TApplicationWindows::~TApplicationWindows() {
  channelSettings_.reset();
  ChannelSettings = nullptr;
  binary_.reset();
  Binary = nullptr;
  formHelp_.reset();
  FormHelp = nullptr;
  form1_.reset();
  Form1 = nullptr;
}
