// Program start and shut-down, board selection and board display.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "app/BalloonHint.h"
#include "app/BoardText.h"
#include "app/Modal.h"
#include "app/QtViews.h"
#include "app/ZadeDido1.h"
#include "app/ZadeDidoHilfe.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/BoardTable.h"
#include "functions/DSPFunctions.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/UserNotice.h"

namespace {

constexpr const char* kResetArgument = "-RESET";
// The board list scans these board indexes only, though the library knows 16.
constexpr int32_t kScannedBoards = 4;

// A board of this maker's OEM customer is listed under the customer's name.
std::string DisplayName(const TBoardInfo& info) {
  if (info.ModelName == "vexa/USB" && info.CustomerName == "Dorrwick GmbH Messtechnik") return "TARVOS/USB";
  return info.ModelName;
}

QString Hex(uint32_t value, int digits) { return QString("%1").arg(value, digits, 16, QChar('0')).toUpper(); }

// The hardware revision code from the two revision bytes at block offsets 4
// (low digit) and 5 (high digit).
uint32_t HardwareRevisionCode(const TBoardInfo& info) {
  const auto& bytes = info.RevisionGroups[0].Code3;
  return (uint32_t{bytes[1]} << 4) | bytes[0];
}

// The models whose counters include the rotary-encoder mode.
bool HasEncoderPanel(const TBoardInfo& info, int32_t count) {
  static const char* const kEncoderWithFourCounters[] = {"vexa/USB",        "vexaPCI/HS",      "vexaPCI/HS_1",
                                                         "vexaPCI/16/20",   "vexaPCI/16/20/B", "vexaPCI/HS/16/20"};
  static const char* const kEncoderWithMaskBit[] = {"vexaPCI/DA", "vexaPCI/ODA"};
  const auto named = [&info](const auto& list) {
    return std::any_of(std::begin(list), std::end(list), [&info](const char* m) { return info.ModelName == m; });
  };
  constexpr int kIncrementalCounterBit = 13;
  return (named(kEncoderWithFourCounters) && count > 3) ||
         (named(kEncoderWithMaskBit) && IsBitSet(HardwareExtensionMask(info), kIncrementalCounterBit)) ||
         IsFiveEncoderModel(info.ModelName);
}

// Names of the extension bits in the order the balloon lists them; bit 0 of
// the hardware mask names two features.
struct BitName {
  int Bit;
  const char* Name;
};
constexpr BitName kSoftwareExtensionNames[] = {
    {0, "Online-FFT"},         {1, "Online-Filter"},     {2, "Online-PID-Controller"}, {3, "Internal Scaling"},
    {4, "Function Generator"}, {10, "Airbag Teststand"}, {11, "Up/Down Counter"}};
constexpr BitName kHardwareExtensionNames[] = {{0, "Periodendauerzaehler"},
                                               {0, "Zähleraufloesung 1 Hz"},
                                               {1, "Up/Down Counter"},
                                               {2, "Single Channel PWM Output"},
                                               {3, "Multi Channel PWM Output"},
                                               {4, "DAC"},
                                               {5, "Overvoltage Protection"},
                                               {6, "Each Periode"},
                                               {8, "Dual ADC"},
                                               {9, "Incremetnal Counter with Timestamp"},
                                               {10, "Bitwise TTL Direction"},
                                               {11, "Coprocessor 56307"},
                                               {12, "Coprocessor 56311"},
                                               {13, "Incremental Counter"},
                                               {14, "Regenerator (Automotiv)"},
                                               {15, "QF Counter Extension"},
                                               {16, "Single Channel SSI"},
                                               {17, "8 Channel Thermic Elements"},
                                               {18, "32Bit Counter Resolution"},
                                               {19, "IEPE Supply"}};

// Appends the name of every set bit, each followed by line feed and carriage
// return. False when the caption is no hexadecimal number.
template <size_t N>
bool AppendBitNames(const QLabel& caption, const BitName (&names)[N], QString& text) {
  bool ok = false;
  const uint32_t mask = caption.text().toUInt(&ok, 16);
  if (!ok) return false;
  for (const BitName& b : names) {
    if (IsBitSet(mask, b.Bit)) text += QString::fromUtf8(b.Name) + "\n\r";
  }
  return true;
}

}  // namespace

// ===== Program start =========================================================

int RunTestCenter(int argc, char** argv) {
  // Before any window exists: the reset brings boards up and clears their mark.
  if (ResetRequested(argc, argv)) ResetAllBoards();
  TApplicationWindows windows;
  StartMainWindow(*Form1);
  return QApplication::exec();
}

bool ResetRequested(int argc, const char* const* argv) {
  if (argc < 2) return false;
  if (std::strcmp(argv[1], kResetArgument) == 0) return true;
  return argc >= 3 && std::strcmp(argv[2], kResetArgument) == 0;
}

void StartMainWindow(TForm1& form) {
  app::ShowAndPaint(form);
  QApplication::processEvents();
  form.FormInit();
}

void ResetAllBoards() {
  for (int32_t i = 0; i < kScannedBoards; ++i) {
    if (OpenBoard(i) == 1) {
      ForceKernelReload(i);
      CloseBoard(i);
    }
  }
}

std::string ProgramDirectory() { return GetProgramDirectory(); }

bool ReadHelpText(const std::string& Directory, QString& Text) {
  // Opened as every file from outside is: a FIFO, a device or a huge file in
  // its place is refused at once instead of holding or flooding the window.
  std::string content, reason;
  if (platform::ReadWholeRegularFile(Directory + kHelpFileName, kHelpFileMaxBytes, content, reason) !=
      platform::WholeFileResult::Read) {
    return false;
  }
  // A file that is not UTF-8 was written on the boards' own platform, in its
  // 8-bit code page, as the board texts are.
  QStringDecoder utf8(QStringConverter::Utf8);
  QString text = utf8.decode(QByteArray::fromStdString(content));
  if (utf8.hasError()) text = FromBoardText(content);
  text.replace("\r\n", "\n");
  Text = text;
  return true;
}

void TForm1::FormCreate(QObject*) {
  // The client area reaches 5 pixels beyond "Beenden" and the status bar.
  setFixedSize(Button3->x() + Button3->width() + 5, Button3->y() + Button3->height() + StatusBar1->height() + 5);
  setWindowTitle("Talvisto PCI Testcenter");
  app::CentreOnScreen(*this);
}

void TForm1::FormInit() {
  InitLibrary("");
  for (int c = 0; c < kChannelCount; ++c) {
    ChannelGain[c] = 0;
    ChannelPolarity[c] = 1;
    ChannelOversampling[c] = 0;
  }
  Running = false;
  const std::string directory = ProgramDirectory();

  for (int32_t i = 0; i < kScannedBoards; ++i) {
    if (OpenBoard(i) != 1) continue;
    TBoardInfo info;
    if (IsKernelRunning(i) == 0) {
      // The download inside the open failed: bring the board up from the
      // program's own directory under the loading panel.
      app::ShowAndPaint(*Panel3);
      QApplication::processEvents();
      BootDSP(i);
      try {
        ReadBoardInfo(i, info);
      } catch (const std::invalid_argument&) {
        platform::ShowUserMessage("Fehler beim Einlesen");
      } catch (const std::out_of_range&) {
        platform::ShowUserMessage("Fehler beim Einlesen");
      }
      Panel3->setText(QString("Lade Karte %1 (%2)").arg(i).arg(FromBoardText(info.ModelName)));
      Panel3->repaint();
      QApplication::processEvents();
      LoadKernelOfModel(i, directory, info.ModelName);
      AddBoardEntry(info.ModelName, i);
      app::HideAndPaint(*Panel3);
      QApplication::processEvents();
    } else {
      ReadBoardInfo(i, info);
      AddBoardEntry(DisplayName(info), i);
    }
    try {
      EnableADChannels(info.ADCount);
      EnableDAChannels(info.DACount);
      RadioGroup1->SetItemIndex(EntryCount() - 1);
      EnableCounters(std::max(info.CounterCountA, info.CounterCountB));
      EnableTTLChannels(info.TTLCount);
    } catch (const std::exception&) {
      platform::ShowUserMessage("Fehler im Enable");
    }
    // The message loop does not run before all boards are up, and the next
    // board's open holds the GUI thread for seconds: the board list with the
    // new entry and the board shown for it are painted now, or the window
    // looks frozen with what it showed before this board.
    app::PaintNow(*this);
  }
  if (EntryCount() > 0) RadioGroup1->SetItemIndex(0);
}

void TForm1::LoadKernelOfModel(int32_t Board, const std::string& Directory, const std::string& ModelName) {
  const char* file = kKernelFileName;
  bool told = false;
  if (IsFourModuleModel(ModelName)) {
    file = kFourModuleKernelFileName;
    // -1: the file is missing, and the loader has said so.
    told = LoadKernelAndConfigureLegacy(Board, Directory, file) == -1;
  } else {
    if (ModelName == "vexa/USB") file = kUsbKernelFileName;
    LoadKernelAndConfigure(Board, Directory, file);
  }
  // The entry is added all the same, so that "Laden" can load the board once
  // the file is mended; without this message it would look like a board that
  // works.
  if (told || IsKernelRunning(Board) != 0) return;
  // The file the loader tried (the directory above, where it looked there)
  // and what it found wrong with it.
  const TKernelFileReport report = LastKernelFileReport(Board);
  const std::string tried = report.FileName.empty() ? Directory + file : report.FileName;
  const std::string why = KernelFileProblemText(report.Problem);
  // The model name is board bytes; the message is UTF-8.
  platform::ShowUserMessage("Karte " + std::to_string(Board) + " (" + FromBoardText(ModelName).toStdString() +
                            "): der DSP-Kernel konnte nicht aus der Datei " + tried + " geladen werden" +
                            (why.empty() ? "" : ": " + why) +
                            ". Die Karte bleibt in der Liste; ist die Datei wieder in Ordnung, "
                            "lädt \"Laden\" ihn neu.");
}

// ===== Shut-down and reload ==================================================

void TForm1::FormClose(QObject*) {
  const int n = EntryCount();
  for (int entry = 0; entry < n; ++entry) {
    while (CloseBoard(EntryBoard(entry)) != 0) {
    }
  }
}

void TForm1::FormDestroy(QObject*) { FreeAllBoardObjects(); }

void TForm1::Button38Click(QObject*) {
  const int32_t board = SelectedBoard();
  ForceKernelReload(board);
  CloseBoard(board);
  OpenBoard(board);
}

void TForm1::Button3Click(QObject*) {
  if (Running) {
    Running = false;
    platform::Sleep(50);
  }
  // Ends the message loop without closing the windows: quit() would close
  // them first and so run the close handler, which "Beenden" leaves out.
  QApplication::exit(0);
}

void TForm1::Button4Click(QObject*) {
  const std::string directory = ProgramDirectory();
  FormHelp->Memo1->clear();
  QString text;
  if (!ReadHelpText(directory, text)) {
    platform::ShowUserMessage("Die Hilfe-Datei " + directory + kHelpFileName + " kann nicht gelesen werden.");
    return;
  }
  FormHelp->Memo1->setPlainText(text);
  app::ShowModal(*FormHelp);
}

// ===== Board selection and display ===========================================

void TForm1::RadioGroup1Click(QObject*) {
  if (Timer1->isActive() || Timer2->isActive() || Timer3->isActive() || Timer4->isActive()) {
    app::MessageBeep(1);
    return;
  }
  const int32_t board = SelectedBoard();
  TBoardInfo info;
  ReadBoardInfo(board, info);

  StatusPanel[0]->setText(FromBoardText(GetKernelIdText(board)));
  StatusPanel[1]->clear();
  StatusPanel[2]->setText("Altera: " +
                          Hex(static_cast<uint32_t>(ReadDSPRegister(board, kFirmwareVersionRegister)), 8));
  StatusPanel[3]->setText("Kernel: " + FromBoardText(GetDriverVersionText(board)));
  StatusPanel[4]->setText(
      "HWExt (A/D): " + Hex(static_cast<uint32_t>(ReadDSPRegister(board, kAnalogExtensionRegister)) & 0xFFFFFF, 6) +
      "/" + Hex(static_cast<uint32_t>(ReadDSPRegister(board, kDigitalExtensionRegister)) & 0xFFFFFF, 6));

  lblCardName->setText(FromBoardText(info.CardName));
  lblCardSerial->setText(FromBoardText(info.SerialText));
  lblHWExtensions->setText(Hex(HardwareExtensionMask(info), 8));
  lblSWExtensions->setText(Hex(SoftwareExtensionMask(info), 8));

  EnableADChannels(info.ADCount);
  EnableDAChannels(info.DACount);
  EnableCounters(std::max(info.CounterCountA, info.CounterCountB));
  EnableTTLChannels(info.TTLCount);
  ShowBoardSettings(info);
  EnableCalibrationControls(info);

  // The four-module boards drive ports PA and PB as outputs by default. A
  // direction box runs its handler only when its state changes.
  IsFourModule = IsFourModuleModel(info.ModelName);
  CheckBox[33]->setChecked(IsFourModule);
  CheckBox[34]->setChecked(IsFourModule);
  CheckBox[35]->setChecked(false);
  CheckBox[36]->setChecked(false);
  cbbADCConverter->setEnabled(IsFourModule);
}

void TForm1::EnableADChannels(int32_t Count) {
  const int32_t n = std::clamp(Count, 0, kChannelCount);
  for (int k = 1; k <= kChannelCount; ++k) {
    QLineEdit* box = Edit[static_cast<size_t>(k)];
    box->setEnabled(k <= n);
    box->setText(k <= n ? "-" : "n/a");
  }
  ADCount = n;
}

void TForm1::EnableDAChannels(int32_t Count) {
  const int32_t n = std::clamp(Count, 0, 8);
  for (int k = 1; k <= 8; ++k) {
    TrackBar[static_cast<size_t>(k)]->setEnabled(k <= n);
    DAText[static_cast<size_t>(k)]->setEnabled(k <= n);
  }
  DACount = n;
}

void TForm1::EnableCounters(int32_t Count) {
  TBoardInfo info;
  ReadBoardInfo(SelectedBoard(), info);
  if (HasEncoderPanel(info, Count)) {
    for (QComboBox* list : {cbbRotaryInterpolation, cbbRotaryCounterEdge, ComboBox4}) {
      if (list->currentIndex() < 0) list->setCurrentIndex(0);
    }
    chkRotaryCounterClear->setChecked(true);
    Panel8->setEnabled(true);
  } else {
    Panel8->setEnabled(false);
  }
  const int32_t n = std::clamp(Count, 0, 5);
  for (int k = 1; k <= 5; ++k) {
    Counter[static_cast<size_t>(k)]->setEnabled(k <= n);
    CTLabel[static_cast<size_t>(k)]->setEnabled(k <= n);
  }
  CounterCount = n;
}

void TForm1::EnableTTLChannels(int32_t Count) {
  const int32_t n = std::clamp(Count, 0, kChannelCount);
  const auto boxes = [this](int line, bool enabled) {
    CheckBox[static_cast<size_t>(line)]->setEnabled(enabled);
    CheckBox[static_cast<size_t>(line + 36)]->setEnabled(enabled);
    CheckBox[static_cast<size_t>((line - 1) / 8 + 33)]->setEnabled(enabled);
  };
  for (int line = 1; line <= kChannelCount; ++line) boxes(line, false);
  // Only ports PA and PB are offered, whatever the count.
  for (int line = 1; line <= std::min(n, 16); ++line) boxes(line, true);
  TTLCount = n;
}

void TForm1::ShowBoardSettings(const TBoardInfo& Info) {
  const int32_t board = SelectedBoard();
  if (board < 0 || board >= kBoardRows) return;

  for (QGroupBox* group : {grpPCM_ADC0_L, grpPCM_ADC0_R, grpPCM_ADC1_L, grpPCM_ADC1_R}) group->setVisible(false);
  for (QRadioButton* b : {rbtnADC12Bit, rbtnADC16Bit, rbtnADC24Bit}) b->setEnabled(false);

  // Resolution, trim labels and default rate by A/D converter variant.
  struct ADRow {
    QRadioButton* Resolution;
    const char* Labels[4];
    const char* Rate;
  };
  const bool classOne = GetBoardClass(board) == 1;
  const ADRow rows[] = {
      {rbtnADC12Bit, {"Bi-Offset", "Bi-Gain", "Uni-Offset", "Uni-Gain"}, "1000"},
      {rbtnADC12Bit, {"Bi-Gain", "Bi-Offset", "Uni-Offset", "Uni-Gain"}, "1000"},
      {rbtnADC16Bit, {"n/a", "Bi-Offset", "Uni-Offset", "Bi-Gain"}, "1000"},
      {rbtnADC16Bit, {"n/a", "Bi-Gain", "Bi-Offset", "Uni-Offset"}, "1000"},
      {rbtnADC24Bit, {"n/a", "Bi-Gain", "Bi-Offset", "Uni-Offset"}, "48000"},
  };
  const ADRow* row = nullptr;
  if (Info.ADType == 1) row = &rows[classOne ? 0 : 1];
  if (Info.ADType == 2) row = &rows[classOne ? 2 : 3];
  if (Info.ADType == 3) row = &rows[4];
  if (row != nullptr) {
    row->Resolution->setEnabled(true);
    row->Resolution->setChecked(true);
    for (size_t p = 0; p < 4; ++p) PotiLabel[p]->setText(row->Labels[p]);
    Edit33->setText(row->Rate);
    if (Info.ADType == 3) {
      for (QGroupBox* group : {grpPCM_ADC0_L, grpPCM_ADC0_R, grpPCM_ADC1_L, grpPCM_ADC1_R}) group->setVisible(true);
      RadioButton6->setChecked(true);
    }
  }

  // The trims as the flash holds them: the low byte of each number.
  const auto fill = [](TTrimEntry& entry, uint16_t stored) {
    const int32_t value = stored & 0xFF;
    entry = {value, value, 255, 0};
  };
  for (size_t u = 0; u < 4; ++u) {
    for (size_t p = 0; p < 4; ++p) fill(ADPotiTable[board][u][p], Info.ADPotentiometers[u][p]);
  }
  cbbADCConverter->setCurrentIndex(0);
  for (size_t p = 0; p < 4; ++p) ADPotiValue[p]->setText(QString::number(ADPotiTable[board][0][p].Current));
  for (size_t d = 0; d < 4; ++d) {
    for (size_t s = 0; s < 4; ++s) fill(DACalTable[board][d][s], Info.DACalibration[d][s]);
  }

  // Resolution and output ranges by D/A converter variant.
  const auto ranges = [this](QRadioButton* on, QRadioButton* off, const QStringList& items, int selected) {
    on->setEnabled(true);
    off->setEnabled(false);
    on->setChecked(true);
    DARangeGroup->ClearItems();
    for (const QString& item : items) DARangeGroup->AddItem(item);
    DARangeGroup->SetItemIndex(selected);
  };
  constexpr uint32_t kWideRangeRevision = 0x13;
  if (Info.DAType == 1) {
    ranges(RadioButton7, RadioButton8, {"  0,00..+10,00 V", "-10,00..+10,00 V"}, 1);
  } else if (Info.DAType == 2) {
    QStringList items{"  0,00..+10,00 V", "-10,00..+10,00 V"};
    if (HardwareRevisionCode(Info) == kWideRangeRevision) items << "-10,25..+10,25 V" << "-10,50..+10,50 V";
    ranges(RadioButton8, RadioButton7, items, 1);
  } else if (Info.DAType == 3) {
    ranges(RadioButton8, RadioButton7, {"-10,00..+10,00 V"}, 0);
  }

  FineGainDAC->setText(QString::number(DACalTable[board][0][0].Current));
  OffsetDAC->setText(QString::number(DACalTable[board][0][1].Current));
}

void TForm1::EnableCalibrationControls(const TBoardInfo& Info) {
  const uint32_t code = HardwareRevisionCode(Info);
  const bool available = code == 0x12 || code == 0x13;
  std::vector<QWidget*> controls;
  for (size_t p = 0; p < 4; ++p) controls.insert(controls.end(), {ADPotiValue[p], ADPotiDown[p], ADPotiUp[p]});
  controls.insert(controls.end(), {SaveADPoti, Button39, ResetADPoti, ComboBox3, FineGainDAC, OffsetDAC,
                                   FineGainDAC_Up, FineGainDAC_Down, OffsetDAC_Up, OffsetDAC_Down, SaveDAAbgleich});
  for (QWidget* w : controls) w->setEnabled(available);
  CalibrationAvailable = available;
}

void TForm1::OnMouseEnter(QObject* Sender) {
  if (Sender != lblHWExtensions) return;
  QString text;
  // Before a board is shown the captions are "---": no balloon then.
  if (!AppendBitNames(*lblSWExtensions, kSoftwareExtensionNames, text)) return;
  if (!AppendBitNames(*lblHWExtensions, kHardwareExtensionNames, text)) return;
  ShowBalloonHint(Panel7, TBalloonHint::Information, "Hardware/Software Extensions", text, QColor(0xFF, 0xFB, 0xF0),
                  QColor(0, 0, 0));
}

void TForm1::ShowBalloonHint(QWidget* Control, int Icon, const QString& Title, const QString& Text,
                             const QColor& Background, const QColor& TextColour) {
  if (balloon_ == nullptr) balloon_ = new TBalloonHint(this);
  balloon_->ShowFor(Control, Icon, Title, Text, Background, TextColour);
}

void TForm1::chkDAC8734_BitChangeClick(QObject*) {}
