#pragma once
// The main window of the test center: the board list, the board display, the
// run control with its polling timers, the value display, the D/A track bars,
// the trims and the benchmark. One class, TForm1; its member definitions live
// in a few files named for what they hold:
//   ZadeDido1.cpp        controls, their wiring, the window state
//   ZadeDido1_Start.cpp  program start and shut-down, board selection and display
//   ZadeDido1_Runs.cpp   Start/Stop, polling, counters and lines, D/A, benchmark
//   ZadeDido1_Trims.cpp  A/D trim potentiometers, D/A trim
//
// Every control is a Qt widget whose objectName is its name. Numbered
// families live in arrays indexed by the number in the control's name
// (Edit[1] is Edit1, CheckBox[37] is CheckBox37, ADPotiValue[0] is
// ADPoti0Value); slots without a control of that family are null.
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QString>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bringup/FlashUnit.h"

#include "app/RadioGroup.h"

class TBalloonHint;
class TFormHelp;
class TBinary;
class TChannelSettings;

// One trim value: what the flash holds, what is shown and sent, and its limits.
struct TTrimEntry {
  int32_t Stored = 0;
  int32_t Current = 0;
  int32_t Max = 0;
  int32_t Min = 0;
  bool operator==(const TTrimEntry&) const = default;
};

inline constexpr int kBoardRows = 16;          // a row per board index 0..15
inline constexpr int kChannelCount = 32;       // A/D channels 0..31
inline constexpr int kStatusPanelCount = 5;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Builds the controls, wires the handlers and runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  // Runs FormDestroy.
  ~TForm1() override;

  // ===== Controls (built by ZadeDido1.cpp) ==================================

  // A/D panel: Label1..32 "Kanal 00".."Kanal 31", Edit1..32, Button5..36 "...".
  QFrame* Panel1;
  std::array<QLabel*, 33> Label{};       // 1..32
  std::array<QLineEdit*, 33> Edit{};     // 1..32 (Edit33 below)
  std::array<QPushButton*, 37> Button{}; // 5..36, the channel-settings buttons

  // Counter panel and encoder panel.
  QFrame* Panel4;
  std::array<QLabel*, 6> CTLabel{};      // 1..5
  std::array<QLineEdit*, 6> Counter{};   // 1..5
  QFrame* Panel8;
  QComboBox* cbbRotaryInterpolation;
  QComboBox* cbbRotaryCounterEdge;
  QCheckBox* chkRotaryCounterClear;
  QCheckBox* chkRotaryCounterHWReset;
  QComboBox* ComboBox4;

  // Left column: board list, measuring kind and mode, sample rate.
  TRadioGroup* RadioGroup1;  // "Messkarte": one entry per board, tag = EntryBoard
  TRadioGroup* RadioGroup2;  // "Messart"
  QRadioButton* RadioButton5;
  QRadioButton* RadioButton6;
  QLineEdit* Edit33;
  QLabel* Label41;
  QCheckBox* CheckBox70;

  // D/A panel.
  QFrame* Panel2;
  std::array<QSlider*, 9> TrackBar{};    // 1..8
  std::array<QLabel*, 9> DAText{};       // 1..8

  // Digital lines: CheckBox1..32 inputs (Panel5), CheckBox33..36 port
  // directions (page "TTL"), CheckBox37..68 outputs (Panel6).
  QFrame* Panel5;
  QFrame* Panel6;
  std::array<QCheckBox*, 69> CheckBox{}; // 1..68 (CheckBox70 above)

  // Identity panel and binary switch.
  QFrame* Panel7;
  QLabel* lblCardName;
  QLabel* lblCardSerial;
  QLabel* lblHardwareRevision;
  QLabel* lblHWExtensions;
  QLabel* lblSWExtensions;
  QCheckBox* chkShowBinary;

  // Buttons at the lower right.
  QPushButton* Button1;   // "Start"
  QPushButton* Button2;   // "Stop"
  QPushButton* Button3;   // "Beenden"
  QPushButton* Button4;   // "Hilfe"
  QPushButton* Button37;  // "Reset Settings"
  QPushButton* Button38;  // "Laden"

  // Settings pages.
  QTabWidget* pgcSettings;
  QWidget* tsADCSettings;
  QWidget* tsDACSettings;
  QWidget* tsTTLSettings;
  QWidget* tsCTSettings;
  QWidget* tsBenchMark;

  // Page "A/D".
  QRadioButton* rbtnADC12Bit;
  QRadioButton* rbtnADC16Bit;
  QRadioButton* rbtnADC24Bit;
  QRadioButton* RadioButton1;  // "   0,00..+10,00 V"
  QRadioButton* RadioButton2;  // "-10,00..+10,00 V"
  std::array<QLabel*, 4> PotiLabel{};       // PotiLabel0..3
  std::array<QLineEdit*, 4> ADPotiValue{};  // ADPoti0Value..ADPoti3Value
  std::array<QPushButton*, 4> ADPotiDown{}; // ADPoti0Down..ADPoti3Down
  std::array<QPushButton*, 4> ADPotiUp{};   // ADPoti0Up..ADPoti3Up
  QComboBox* cbbADCConverter;
  QPushButton* SaveADPoti;
  QPushButton* Button39;  // "Default"
  QPushButton* ResetADPoti;
  QPushButton* btnADCorrectionValue;
  // The four PCM groups in the order grpPCM_ADC0_L, grpPCM_ADC0_R,
  // grpPCM_ADC1_L, grpPCM_ADC1_R; their check boxes in the order Gain, SE,
  // DC, ICP, HP, DF.
  QGroupBox* grpPCM_ADC0_L;
  QGroupBox* grpPCM_ADC0_R;
  QGroupBox* grpPCM_ADC1_L;
  QGroupBox* grpPCM_ADC1_R;
  std::array<std::array<QCheckBox*, 6>, 4> PCMCheckBox{};

  // Page "D/A".
  QRadioButton* RadioButton7;  // "12 Bit"
  QRadioButton* RadioButton8;  // "16 Bit"
  TRadioGroup* DARangeGroup;
  QComboBox* ComboBox3;        // "DAC A".."DAC D", "All DACs"
  QLineEdit* FineGainDAC;
  QPushButton* FineGainDAC_Down;
  QPushButton* FineGainDAC_Up;
  QLineEdit* OffsetDAC;
  QPushButton* OffsetDAC_Down;
  QPushButton* OffsetDAC_Up;
  QPushButton* SaveDAAbgleich;
  QPushButton* btnDAAbgleichDefault;
  QPushButton* btnDAAbgleichReset;
  QLabel* lblDACType;
  QFrame* pnlDAC8734_Control;
  // chkDAC8734_DB15, DB14, DB13, DB12, DB11, DB9, DB8, DB7, DB5, DB4, DB3, DB2.
  std::array<QCheckBox*, 12> chkDAC8734{};

  // Page "CT" (the port-direction boxes of page "TTL" are CheckBox[33..36]).
  TRadioGroup* RadioGroup3;  // "Zählermodus"

  // Page "Benchmark".
  QPushButton* btnBenchmarkADSingle;
  QLineEdit* edtAvgSingleADSpeed;
  QLabel* lblBenchMarkState;

  // Loading panel and status bar (panels 0..4).
  QLabel* Panel3;
  QStatusBar* StatusBar1;
  std::array<QLabel*, kStatusPanelCount> StatusPanel{};

  // Timer1..Timer6; a timer is enabled while it is active.
  QTimer* Timer1;
  QTimer* Timer2;
  QTimer* Timer3;
  QTimer* Timer4;
  QTimer* Timer5;
  QTimer* Timer6;

  // ===== Window state ========================================================

  TTrimEntry ADPotiTable[kBoardRows][4][4]{};  // [board][A/D unit][potentiometer]
  TTrimEntry DACalTable[kBoardRows][4][4]{};   // [board][DAC][slot]
  bool DAChanged = false;
  bool Running = false;
  int32_t ADCount = 0;
  int32_t DACount = 0;
  int32_t CounterCount = 0;
  int32_t TTLCount = 0;
  bool IsFourModule = false;
  int32_t ChannelGain[kChannelCount]{};
  int32_t ChannelPolarity[kChannelCount]{};
  int32_t ChannelOversampling[kChannelCount]{};

  // The board list: entry i names board EntryBoard(i); SelectedBoard() is the
  // EntryBoard of the selected entry, -1 while none is selected.
  int32_t EntryBoard(int entry) const;
  int32_t SelectedBoard() const;
  int EntryCount() const;
  void AddBoardEntry(const std::string& text, int32_t board);

  // ===== Program start and shut-down, board selection and display ===========
  // (ZadeDido1_Start.cpp)

  void FormCreate(QObject* Sender = nullptr);
  void FormInit();
  void FormClose(QObject* Sender = nullptr);
  void FormDestroy(QObject* Sender = nullptr);
  void Button38Click(QObject* Sender = nullptr);  // "Laden"
  void Button3Click(QObject* Sender = nullptr);   // "Beenden"
  void Button4Click(QObject* Sender = nullptr);   // "Hilfe"
  void RadioGroup1Click(QObject* Sender = nullptr);
  void EnableADChannels(int32_t Count);
  void EnableDAChannels(int32_t Count);
  void EnableCounters(int32_t Count);
  void EnableTTLChannels(int32_t Count);
  void ShowBoardSettings(const TBoardInfo& Info);
  void EnableCalibrationControls(const TBoardInfo& Info);
  void OnMouseEnter(QObject* Sender);
  void chkDAC8734_BitChangeClick(QObject* Sender = nullptr);

  // The balloon that lists the named bits of the extension masks; one for the
  // window's life, made on the first pointer entry (nullptr until then).
  TBalloonHint* ExtensionsBalloon() const { return balloon_; }

 private:
  // helpers of start and display
  // Kernel download of the window's own bring-up path, by model name; a
  // message names the board and the file when no kernel runs afterwards.
  void LoadKernelOfModel(int32_t Board, const std::string& Directory, const std::string& ModelName);
  void ShowBalloonHint(QWidget* Control, int Icon, const QString& Title, const QString& Text,
                       const QColor& Background, const QColor& TextColour);
  TBalloonHint* balloon_ = nullptr;

 public:

  // ===== Runs: Start/Stop, polling, counters and lines, D/A, benchmark ======
  // (ZadeDido1_Runs.cpp)

  void Button1Click(QObject* Sender = nullptr);  // "Start"
  void Button2Click(QObject* Sender = nullptr);  // "Stop"
  void RadioButton5Click(QObject* Sender = nullptr);
  void Timer1Timer(QObject* Sender = nullptr);
  void Timer2Timer(QObject* Sender = nullptr);
  void Timer3Timer(QObject* Sender = nullptr);
  void Timer4Timer(QObject* Sender = nullptr);
  void Timer5Timer(QObject* Sender = nullptr);
  void CheckBox33Click(QObject* Sender = nullptr);
  void TrackBar1Change(QObject* Sender = nullptr);
  void TrackBar2Change(QObject* Sender = nullptr);
  void TrackBar3Change(QObject* Sender = nullptr);
  void TrackBar4Change(QObject* Sender = nullptr);
  void TrackBar5Change(QObject* Sender = nullptr);
  void TrackBar6Change(QObject* Sender = nullptr);
  void TrackBar7Change(QObject* Sender = nullptr);
  void TrackBar8Change(QObject* Sender = nullptr);
  void Button5Click(QObject* Sender);
  void EditChannelSettings(int32_t Channel, int32_t& Gain, int32_t& Polarity, int32_t& Oversampling);
  void Button37Click(QObject* Sender = nullptr);  // "Reset Settings"
  void Button40Click(QObject* Sender = nullptr);  // wired to no control
  void Button41Click(QObject* Sender = nullptr);  // wired to no control
  void btnBenchmarkADSingleClick(QObject* Sender = nullptr);

 private:
  // helpers of runs
  // Start's steps, in the order Button1Click runs them: input mode and D/A
  // range; converter resolutions; counters and line directions, each with
  // its polling timer started; then the run of the chosen mode. The block
  // run is false when the acquisition did not start.
  void SetInputModeAndDARange(int32_t Board, const TBoardInfo& Info);
  void SetConverterResolutions(int32_t Board, const TBoardInfo& Info);
  void ConfigureCounters(int32_t Board, const TBoardInfo& Info);
  void ConfigureLineDirections(int32_t Board);
  void StartSingleValues();
  bool StartBlockAcquisition(int32_t Board, const TBoardInfo& Info);
  // Label text and D/A write of track bar K (1..8).
  void DAOutputStep(int K);
  void TrackBarChange(int K);
  // The block timer's error stop: the acquisition stopped, the buttons back
  // to idle, the run ended, the message shown.
  void BlockErrorStop(int32_t Board, const char* Message);
  // The run-state buttons: Start and the benchmark follow Idle, Stop and the
  // board list the other way round.
  void SetRunButtons(bool Idle);
  // The block timer's fetch buffer, kept between ticks.
  std::vector<int32_t> blockBuffer_;

 public:

  // ===== Trims: A/D trim potentiometers, D/A trim ============================
  // (ZadeDido1_Trims.cpp)

  void ADPoti0ValueChange(QObject* Sender = nullptr);
  void SetADPoti0BalanceUpClick(QObject* Sender = nullptr);
  void SetADPoti0BalanceDownClick(QObject* Sender = nullptr);
  void SetADPoti1BalanceUpClick(QObject* Sender = nullptr);
  void SetADPoti1BalanceDownClick(QObject* Sender = nullptr);
  void SetADPoti2BalanceUpClick(QObject* Sender = nullptr);
  void SetADPoti2BalanceDownClick(QObject* Sender = nullptr);
  void SetADPoti3BalanceUpClick(QObject* Sender = nullptr);
  void SetADPoti3BalanceDownClick(QObject* Sender = nullptr);
  void SaveADPotiClick(QObject* Sender = nullptr);
  void ResetADPotiClick(QObject* Sender = nullptr);
  void Button39Click(QObject* Sender = nullptr);  // A/D "Default"
  void cbbADCConverterChange(QObject* Sender = nullptr);
  void ComboBox3Change(QObject* Sender = nullptr);
  void FineGainDAC_UpClick(QObject* Sender = nullptr);
  void FineGainDAC_DownClick(QObject* Sender = nullptr);
  void OffsetDAC_UpClick(QObject* Sender = nullptr);
  void OffsetDAC_DownClick(QObject* Sender = nullptr);
  void SaveDAAbgleichClick(QObject* Sender = nullptr);
  void btnDAAbgleichDefaultClick(QObject* Sender = nullptr);
  void btnDAAbgleichResetClick(QObject* Sender = nullptr);
  void btnADCorrectionValueClick(QObject* Sender = nullptr);
  void grpPCM_ADC0_Click(QObject* Sender = nullptr);
  void grpPCM_ADC1_Click(QObject* Sender = nullptr);

 private:
  // helpers of trims

  // The selected board with the selected A/D unit (item of cbbADCConverter)
  // or DAC (item of ComboBox3): false unless both lie inside the trim tables.
  bool SelectedADTrims(int32_t& Board, int32_t& Unit) const;
  bool SelectedDATrims(int32_t& Board, int32_t& DAC) const;
  // One step of a trim entry inside its limits; false when it stayed.
  static bool StepTrim(TTrimEntry& Entry, int32_t Step);
  // Potentiometer Poti of the selected unit one step up (+1) or down (-1).
  void StepADPoti(int32_t Poti, int32_t Step);
  // Slot Slot (0 fine gain, 1 offset) of the selected DAC one step.
  void StepDACal(int32_t Slot, int32_t Step);
  // The four position fields show the unit's Current values, in order 0..3.
  void ShowADPotis(int32_t Board, int32_t Unit);
  // FineGainDAC and OffsetDAC show the DAC's slots 0 and 1.
  void ShowDACal(int32_t Board, int32_t DAC);
  // The frame of both Saves: the five polling timers and the buttons held
  // while WriteEntries stores the changed entries, then given back. When
  // WriteEntries says that not all were stored, a message names the board
  // and which trims (Trims) were not stored.
  template <class Write>
  void HoldTimersWhileSaving(int32_t Board, const char* Trims, Write&& WriteEntries);
  // Writes Entry's low byte at block offset Offset when Current differs
  // from Stored, and counts it as stored. False when the board did not store
  // it: Stored stays as it was, so the next Save tries it again.
  static bool StoreIfChanged(int32_t Board, size_t Offset, TTrimEntry& Entry);


 protected:
  void closeEvent(QCloseEvent* event) override;
  // Keeps the status bar along the bottom edge.
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // ZadeDido1.cpp
  // Builds the window area by area. The order of creation is the tab order
  // and the stacking order of the controls, so it stays as it is.
  void BuildControls();
  void BuildAnalogInputPanel();
  void BuildCounterPanel();
  void BuildEncoderPanel();
  void BuildLeftColumn();
  void BuildIdentityPanel();
  void BuildAnalogOutputPanel();
  void BuildDigitalLinePanels();
  void BuildButtons();
  void BuildSettingsPages();
  void BuildAnalogInputPage();
  void BuildPcmGroups();
  void BuildAnalogOutputPage();
  void BuildDac8734ControlWord();
  void BuildPortDirectionPage();
  void BuildCounterModePage();
  void BuildBenchmarkPage();
  void BuildLoadingPanel();
  void BuildStatusBar();
  void BuildTimers();
  void DockStatusBar();
  // Connects every control's signal to its handler, in one place.
  void ConnectHandlers();
};

// ===== Unit variables of the main window ====================================

extern bool CalibrationAvailable;
extern bool TimerBusy1;
extern bool TimerBusy2;
extern bool TimerBusy3;
extern bool TimerBusy4;
extern bool TimerBusy5;
extern int32_t PotiWordCache[4];
extern uint32_t SampleRate;
// Row b per board index; slot 0 holds the tick count as an unsigned 32-bit
// number, slots 1..32 the running averages of channels 0..31.
extern double ADAverageBuffer[kBoardRows][257];

// Returns the unit variables above to their start values.
void ResetZadeDido1();

// ===== Runs: value texts, bit patterns, rate and benchmark arithmetic =======
// (ZadeDido1_Runs.cpp)

// (Raw + 0x80000) shifted right by 20 - Bits in 32 unsigned bits: a 20-bit
// converter code as an offset-binary number of Bits bits.
uint32_t ShiftRawValue(uint32_t Raw, int32_t Bits);
// The low 24 bits, most significant first, grouped "bbbbb bb-bb-bbbb
// bbbbbbbb bbb".
QString FormatBinary24(uint32_t Value);
// The rate box's text read as the standard integer conversion reads a 64-bit
// number (blanks, sign, decimal or $/x/0x hexadecimal, up to the first
// character that does not fit), its low 32 bits unsigned; 0 and 1 give 1.
uint32_t SampleRateFromText(const QString& Text);
// Volts of a raw A/D code for a channel of that gain index and polarity
// (0 unipolar): the converter's volts, moved and scaled back to the input.
double RawCodeToVolts(int32_t Raw, int32_t Gain, int32_t Polarity);
// A/D volts with four decimals, D/A volts with two, in the user's locale;
// "+" before values of 0 or more.
QString FormatADValue(double Volts);
QString FormatDAValue(double Volts);
// Reads per second over Elapsed milliseconds, rounded half to even.
uint32_t SingleReadRate(uint32_t Count, uint32_t ElapsedMs);

// ===== The program's windows ================================================

// The four windows, created in the order Form1, FormHelp, Binary,
// ChannelSettings and destroyed in the reverse order. While they exist, the
// globals below point at them.
class TApplicationWindows {
 public:
  TApplicationWindows();
  ~TApplicationWindows();
  TApplicationWindows(const TApplicationWindows&) = delete;
  TApplicationWindows& operator=(const TApplicationWindows&) = delete;

 private:
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<TFormHelp> formHelp_;
  std::unique_ptr<TBinary> binary_;
  std::unique_ptr<TChannelSettings> channelSettings_;
};

extern TForm1* Form1;
extern TFormHelp* FormHelp;
extern TBinary* Binary;
extern TChannelSettings* ChannelSettings;

// ===== Program start (ZadeDido1_Start.cpp) ==================================

// The main routine after the application object exists and the platform
// views and device-bus backends are installed: the optional reset of the
// boards, the windows, the main window's initialisation and the message loop.
// Returns the application's exit code.
int RunTestCenter(int argc, char** argv);

// Whether the command line asks for the reset of the boards: "-RESET",
// exactly, as the first argument or else as the second (argv[0] is the
// program).
bool ResetRequested(int argc, const char* const* argv);

// Clears the kernel-running mark of boards 0 to 3.
void ResetAllBoards();

// The program's directory, ending in "/": where the kernel files and the help
// text lie.
std::string ProgramDirectory();

// The help text "README.TXT" of Directory (which ends in "/"), read afresh:
// UTF-8, or Windows-1252 when the file is no valid UTF-8; line ends as in the
// file, CR LF taken as LF. False when the file is missing, is no regular file,
// holds more than kHelpFileMaxBytes or cannot be read.
inline constexpr const char* kHelpFileName = "README.TXT";
inline constexpr uint64_t kHelpFileMaxBytes = uint64_t{4} << 20;
bool ReadHelpText(const std::string& Directory, QString& Text);

// The main routine's steps once the windows exist: show the main window,
// process events until it is exposed, repaint, process events, FormInit. The
// window tests start the program through it as well.
void StartMainWindow(TForm1& form);
