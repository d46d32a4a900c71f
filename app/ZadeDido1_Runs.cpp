// Runs: Start and Stop, value polling and the binary view, counters and
// digital lines, D/A track bars and channel settings, the single-read
// benchmark.
#include <QApplication>
#include <QComboBox>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/AnalogBinary.h"
#include "app/ChannelSetting.h"
#include "app/Modal.h"
#include "app/ZadeDido1.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/BoardTable.h"
#include "functions/DSPFunctions.h"
#include "platform/Clock.h"
#include "platform/UserNotice.h"

namespace {

// Timer intervals that Start sets, in milliseconds.
constexpr int kSingleValueInterval = 250;
constexpr int kBlockInterval = 50;
constexpr int kLineInterval = 100;

// The record every A/D entry of an automatic run gets; only the channel word
// differs.
constexpr int32_t kEntryFlags = 0x200000;
constexpr uint32_t kEntryBuffer = 1024;
constexpr int32_t kEntryOptions = 0x800000;

// Frames a block tick fetches at most, so one tick's buffer stays bounded.
constexpr int32_t kMaxFramesPerTick = 2048;

// The D/A range register carries its bit from this firmware version on.
constexpr uint32_t kRangeRegisterFirmware = 0x20218;

// Bits of the hardware-extension mask read here.
constexpr int32_t kDualADCBit = 8;
constexpr int32_t kCounterExtensionBit = 15;

// The benchmark reads for this long.
constexpr uint32_t kBenchmarkMs = 10000;

// The frame every polling timer's work runs in: the run flag tested first,
// the busy flag set around the work. A tick after the run ended does
// nothing and leaves its timer running until Stop or the next Start.
template <class Work>
void TimerFrame(const bool& running, bool& busy, Work work) {
  busy = false;
  if (!running) return;
  busy = true;
  work();
  busy = false;
}

// Slot 0 of a board's average row holds the single-value tick count as an
// unsigned 32-bit number.
uint32_t AverageTicks(const double* row) {
  uint32_t ticks = 0;
  std::memcpy(&ticks, row, sizeof ticks);
  return ticks;
}

void SetAverageTicks(double* row, uint32_t ticks) {
  *row = 0.0;
  std::memcpy(row, &ticks, sizeof ticks);
}

// Only the decimal separator is the user's: the locale's own minus sign
// (U+2212 in Swedish, Norwegian, Finnish) and digits (Arabic-Indic) are not
// taken, so the text keeps ASCII digits, "+" and "-".
QString FixedText(double value, int decimals) {
  value += 0.0;  // -0 shows as 0
  QString text = QString::number(value, 'f', decimals);
  text.replace(QLatin1Char('.'), QLocale().decimalPoint());
  return value >= 0 ? QStringLiteral("+") + text : text;
}

// At least eight upper-case hexadecimal digits of the 32-bit pattern.
QString Hex8(int32_t value) {
  return QStringLiteral("%1").arg(static_cast<uint32_t>(value), 8, 16, QLatin1Char('0')).toUpper();
}

// The standard integer conversion of a 64-bit number, wrapping modulo 2^64
// where the digits run beyond it.
uint64_t ReadInteger64(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  const char* p = bytes.constData();
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  unsigned base = 10;
  if (*p == '$' || *p == 'x' || *p == 'X') {
    base = 16;
    ++p;
  } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  uint64_t value = 0;
  for (;; ++p) {
    unsigned digit = 0;
    if (*p >= '0' && *p <= '9') {
      digit = static_cast<unsigned>(*p - '0');
    } else if (base == 16 && *p >= 'a' && *p <= 'f') {
      digit = static_cast<unsigned>(*p - 'a' + 10);
    } else if (base == 16 && *p >= 'A' && *p <= 'F') {
      digit = static_cast<unsigned>(*p - 'A' + 10);
    } else {
      break;
    }
    value = value * base + digit;
  }
  return negative ? 0 - value : value;
}

}  // namespace

uint32_t ShiftRawValue(uint32_t Raw, int32_t Bits) { return (Raw + 0x80000u) >> (20 - Bits); }

QString FormatBinary24(uint32_t Value) {
  QString text;
  text.reserve(29);
  for (int bit = 23; bit >= 0; --bit) {
    text += (Value >> bit) & 1u ? QLatin1Char('1') : QLatin1Char('0');
    if (bit == 19 || bit == 11 || bit == 3) text += QLatin1Char(' ');
    if (bit == 17 || bit == 15) text += QLatin1Char('-');
  }
  return text;
}

uint32_t SampleRateFromText(const QString& Text) {
  const uint32_t rate = static_cast<uint32_t>(ReadInteger64(Text));
  return rate <= 1 ? 1 : rate;
}

double RawCodeToVolts(int32_t Raw, int32_t Gain, int32_t Polarity) {
  double factor = 1.0;
  switch (Gain) {
    case 1: factor = 0.5; break;
    case 2: factor = 0.25; break;
    case 3: factor = 0.125; break;
    default: break;
  }
  double offset = 0.0;
  if (Polarity == 0) {
    offset = 10.0;
    factor /= 2;
  }
  return (static_cast<double>(AD_CodeToVolts(Raw)) + offset) * factor;
}

QString FormatADValue(double Volts) { return FixedText(Volts, 4); }

QString FormatDAValue(double Volts) { return FixedText(Volts, 2); }

uint32_t SingleReadRate(uint32_t Count, uint32_t ElapsedMs) {
  // The default rounding mode takes halves to the even neighbour.
  return static_cast<uint32_t>(std::nearbyint(Count / (ElapsedMs / 1000.0)));
}

// ===== Start and Stop =========================================================

void TForm1::SetRunButtons(bool Idle) {
  Button1->setEnabled(Idle);
  Button2->setEnabled(!Idle);
  Button38->setEnabled(Idle);
  RadioGroup1->setEnabled(Idle);
  btnBenchmarkADSingle->setEnabled(Button1->isEnabled());
}

void TForm1::Button1Click(QObject*) {
  const int32_t b = SelectedBoard();
  if (b < 0) return;
  SetRunButtons(false);
  Running = true;

  TBoardInfo info;
  ReadBoardInfo(b, info);
  SetInputModeAndDARange(b, info);
  SetConverterResolutions(b, info);
  if (CounterCount > 0) ConfigureCounters(b, info);
  if (TTLCount > 0) ConfigureLineDirections(b);
  const bool differential = RadioGroup2->ItemIndex() == 1;
  EnableADChannels(differential ? info.ADCount / 2 : info.ADCount);

  if (RadioButton5->isChecked()) {
    StartSingleValues();
  } else if (!StartBlockAcquisition(b, info)) {
    return;
  }
  if (b < kBoardRows) SetAverageTicks(ADAverageBuffer[b], 0);
}

void TForm1::SetInputModeAndDARange(int32_t Board, const TBoardInfo& Info) {
  const int kind = RadioGroup2->ItemIndex();  // 0 "Massebezogen", 1 "Differenz"
  if (IsFourModuleModel(Info.ModelName)) {
    int32_t r = ReadDSPRegister(Board, kModuleControlRegister);
    if (kind == 0) {
      r &= ~0x4;
      AD_SetInputMode(Board, 0);
    } else if (kind == 1) {
      r |= 0x4;
      AD_SetInputMode(Board, 1);
    }
    if (DARangeGroup->ItemIndex() == 1) {
      r |= 0x3;
    } else {
      r &= ~0x3;
    }
    WriteDSPRegister(Board, kModuleControlRegister, r);
    return;
  }
  AD_SetInputMode(Board, kind);
  const uint32_t version =
      FirmwareVersionOfWord(static_cast<uint32_t>(ReadDSPRegister(Board, kFirmwareVersionRegister)));
  if (version >= kRangeRegisterFirmware) {
    int32_t r = ReadDSPRegister(Board, kDARangeRegister);
    if (DARangeGroup->ItemIndex() == 0) {
      r &= ~0x2;
    } else {
      r |= 0x2;
    }
    WriteDSPRegister(Board, kDARangeRegister, r);
  }
}

void TForm1::SetConverterResolutions(int32_t Board, const TBoardInfo& Info) {
  switch (Info.ADType) {
    case 1: AD_SetResolution(Board, 0); break;
    case 2: AD_SetResolution(Board, 1); break;
    case 3: AD_SetResolution(Board, rbtnADC12Bit->isChecked() ? 0 : 1); break;
    default: break;
  }
  switch (Info.DAType) {
    case 1: DA_SetResolution(Board, 0); break;
    case 2: DA_SetResolution(Board, 1); break;
    default: break;
  }
}

// The counter extension counts all in mode 3; otherwise the encoder-capable
// boards run counters 1..n as encoders.
void TForm1::ConfigureCounters(int32_t Board, const TBoardInfo& Info) {
  const bool counterExtension = IsBitSet(HardwareExtensionMask(Info), kCounterExtensionBit);
  const int32_t encoders = IsFiveEncoderModel(Info.ModelName) ? 5 : 2;
  for (int32_t c = 0; c < CounterCount; ++c) {
    if (counterExtension) {
      CT_ConfigChannel(Board, c, kCounterModeVariant3, 0, 1, 1, 0, 0, 0, 0, 0);
    } else if (Panel8->isEnabled() && c >= 1 && c <= encoders) {
      const int32_t edge = cbbRotaryCounterEdge->currentIndex();
      CT_ConfigChannel(Board, c, kCounterModeEncoder, 0, 0, edge, chkRotaryCounterClear->isChecked() ? 1 : 0,
                       chkRotaryCounterHWReset->isChecked() ? 1 : 0, edge, cbbRotaryInterpolation->currentIndex(),
                       0);
    } else {
      CT_ConfigChannel(Board, c, RadioGroup3->ItemIndex(), 0, 1, 1, 0, 0, 0, 0, 0);
    }
  }
  Timer3->setInterval(kLineInterval);
  Timer3->start();
}

// A port at a time from its direction box.
void TForm1::ConfigureLineDirections(int32_t Board) {
  for (int32_t l = 0; l < TTLCount; ++l) {
    const QCheckBox* direction = CheckBox[static_cast<size_t>(33 + l / 8)];
    TTL_SetDirection(Board, l, direction != nullptr && direction->isChecked() ? 1 : 0);
  }
  Timer4->setInterval(kLineInterval);
  Timer4->start();
}

void TForm1::StartSingleValues() {
  if (chkShowBinary->isChecked() && Binary != nullptr) Binary->show();
  if (CalibrationAvailable) {
    SaveADPoti->setEnabled(false);
    SaveDAAbgleich->setEnabled(false);
  }
  TrackBar1Change();
  TrackBar2Change();
  TrackBar3Change();
  TrackBar4Change();
  Timer1->setInterval(kSingleValueInterval);
  Timer1->start();
}

bool TForm1::StartBlockAcquisition(int32_t Board, const TBoardInfo& Info) {
  if (chkShowBinary->isChecked() && Binary != nullptr) Binary->hide();
  AD_Stop(Board);
  AD_Reset(Board);
  CT_Reset(Board);
  if (ReadUseSWADTeil(Board)) {
    AD_EnableSoftwareMode(Board);
    AD_SetSoftwareDivider(Board, 1);
  }
  // Paired converters: the first h channels on the first converter, the
  // next h on the second, each counted from 0; the rest get no entry.
  const bool paired = (IsFourModuleModel(Info.ModelName) && rbtnADC16Bit->isChecked()) ||
                      IsBitSet(HardwareExtensionMask(Info), kDualADCBit);
  const int32_t h = RadioGroup2->ItemIndex() == 1 ? 8 : 16;
  for (int32_t c = 0; c < ADCount; ++c) {
    TADChannelRecord record{c, kEntryFlags, kEntryBuffer, static_cast<int32_t>(kEntryBuffer / 2), kEntryOptions};
    const size_t i = static_cast<size_t>(c);
    if (!paired || c < h) {
      AD_AddChannel(Board, &record, ChannelOversampling[i], ChannelGain[i], ChannelPolarity[i]);
    } else if (c < 2 * h) {
      record.ChannelWord = c - h;
      AD_AddChannelBank2(Board, &record, ChannelOversampling[i], ChannelGain[i], ChannelPolarity[i]);
    }
  }
  SampleRate = SampleRateFromText(Edit33->text());
  AD_SetSampleRate(Board, SampleRate, 1);
  ConfigMeasure(Board);
  if (CheckBox70->isChecked()) AD_SetTriggerMode(Board, false, true, true, false, false);
  Timer2->setInterval(kBlockInterval);
  if (!AD_Start(Board)) {
    ADCount = 0;
    Timer2->stop();
    return false;
  }
  DAChanged = false;
  Timer2->start();
  TrackBar1Change();
  TrackBar2Change();
  TrackBar3Change();
  TrackBar4Change();
  return true;
}

void TForm1::Button2Click(QObject*) {
  const int32_t b = SelectedBoard();
  Running = false;
  for (QTimer* t : {Timer1, Timer2, Timer3, Timer4, Timer5}) t->stop();
  AD_Stop(b);
  if (CalibrationAvailable) {
    SaveADPoti->setEnabled(true);
    SaveDAAbgleich->setEnabled(true);
  }
  SetRunButtons(true);
}

void TForm1::RadioButton5Click(QObject*) {
  const bool automatic = RadioButton6->isChecked();
  Edit33->setEnabled(automatic);
  Label41->setEnabled(automatic);
  CheckBox70->setEnabled(automatic);
  SaveADPoti->setEnabled(!automatic);
}

void TForm1::Button40Click(QObject*) {
  Timer1->setInterval(Timer1->interval() + 1);
  Edit33->setText(QString::number(Timer1->interval() * 10));
}

void TForm1::Button41Click(QObject*) {
  Timer1->setInterval(Timer1->interval() - 1);
  Edit33->setText(QString::number(Timer1->interval() * 10));
}

// ===== Value polling ==========================================================

void TForm1::Timer1Timer(QObject*) {
  TimerFrame(Running, TimerBusy1, [this] {
    const int32_t b = SelectedBoard();
    if (b < 0 || b >= kBoardRows) return;
    double* row = ADAverageBuffer[b];
    const bool first = AverageTicks(row) == 0;
    const bool binary = chkShowBinary->isChecked();
    for (int32_t c = 0; c < ADCount; ++c) {
      const size_t i = static_cast<size_t>(c);
      const int32_t raw = AD_ReadSingle(b, c, ChannelOversampling[i], ChannelGain[i], ChannelPolarity[i]);
      const double v = RawCodeToVolts(raw, ChannelGain[i], ChannelPolarity[i]);
      double& average = row[c + 1];
      if (first) average = v;
      average = (average + v) / 2;
      if (binary) {
        Edit[i + 1]->setText(Hex8(raw));
        Binary->Label[i + 1]->setText(FormatBinary24(ShiftRawValue(static_cast<uint32_t>(raw), 12)));
      } else {
        Edit[i + 1]->setText(FormatADValue(average));
      }
    }
    SetAverageTicks(row, AverageTicks(row) + 1);
  });
}

void TForm1::BlockErrorStop(int32_t Board, const char* Message) {
  AD_Stop(Board);
  Timer2->stop();
  SetRunButtons(true);
  Running = false;
  platform::ShowUserMessage(Message);
  TimerBusy2 = false;
}

void TForm1::Timer2Timer(QObject*) {
  TimerFrame(Running, TimerBusy2, [this] {
    const int32_t b = SelectedBoard();
    if (ADCount > 0) {
      const TADStatus status = AD_GetStatus(b);
      if (status.Valid == 0) return BlockErrorStop(b, "Fehler: Kein gültiger AD-Status ausgelesen");
      if (status.Overflow == 1) return BlockErrorStop(b, "Fehler: Überlauf ist aufgetreten");
      if (status.ScansAvailable <= 1) return;
      const int32_t frames = std::min(status.ScansAvailable, kMaxFramesPerTick);
      // Taken zeroed: words the fetch did not write (channels without an
      // entry) show as code 0, never as an earlier tick's values.
      blockBuffer_.assign(static_cast<size_t>(ADCount) * static_cast<size_t>(frames), 0);
      int32_t count = frames;
      const int32_t written = AD_GetData(b, blockBuffer_.data(), count);
      if (count >= 1 && written > 0) {
        const bool binary = chkShowBinary->isChecked();
        const int32_t* frame = blockBuffer_.data() + static_cast<size_t>(count - 1) * static_cast<size_t>(ADCount);
        for (int32_t c = 0; c < ADCount; ++c) {
          const size_t i = static_cast<size_t>(c);
          const int32_t raw = frame[c];
          Edit[i + 1]->setText(FormatADValue(RawCodeToVolts(raw, ChannelGain[i], ChannelPolarity[i])));
          if (binary) Binary->Label[i + 1]->setText(FormatBinary24(ShiftRawValue(static_cast<uint32_t>(raw), 12)));
        }
      }
    }
    if (DACount > 0 && DAChanged) {
      DAChanged = false;
      for (int k = 1; k <= DACount; ++k) DAOutputStep(k);
    }
  });
}

void TForm1::Timer5Timer(QObject*) {
  TimerBusy5 = false;
  if (Running) Timer5->stop();
}

// ===== Counters and digital lines =============================================

void TForm1::Timer3Timer(QObject*) {
  TimerFrame(Running, TimerBusy3, [this] {
    const int32_t b = SelectedBoard();
    for (int32_t k = 1; k <= CounterCount; ++k) {
      Counter[static_cast<size_t>(k)]->setText(QStringLiteral("+") + Hex8(CT_ReadCounter(b, k - 1)));
    }
  });
}

void TForm1::Timer4Timer(QObject*) {
  TimerFrame(Running, TimerBusy4, [this] {
    if (TTLCount == 0) return;
    const int32_t b = SelectedBoard();
    // Input boxes from..to (lines, 1-based) take the word's bits from bit 0 on.
    auto showInputs = [this](int32_t word, int32_t from, int32_t to) {
      for (int32_t line = from; line <= to; ++line) {
        CheckBox[static_cast<size_t>(line)]->setChecked(((static_cast<uint32_t>(word) >> (line - from)) & 1u) != 0);
      }
    };
    // Each output line of port p into its bit, the whole word written after
    // every bit.
    auto writeOutputs = [this, b](int32_t portWord, int32_t& word, int32_t port, int32_t firstBit) {
      for (int32_t j = 0; j < 8; ++j) {
        const uint32_t bit = 1u << (firstBit + j);
        const int32_t line = port * 8 + j + 1;
        uint32_t w = static_cast<uint32_t>(word);
        w = CheckBox[static_cast<size_t>(line + 36)]->isChecked() ? (w | bit) : (w & ~bit);
        word = static_cast<int32_t>(w);
        TTL_WritePort(b, portWord, word);
      }
    };
    const auto outputPort = [this](int32_t port) { return CheckBox[static_cast<size_t>(33 + port)]->isChecked(); };

    if (IsFourModule) {
      showInputs(TTL_ReadPort(b, 0), 1, 16);
      showInputs(TTL_ReadPort(b, 1), 17, TTLCount);
      for (int32_t port = 0; port < 4; ++port) {
        if (!outputPort(port)) continue;
        const int32_t portWord = port / 2;
        int32_t word = TTL_ReadPort(b, portWord);
        writeOutputs(portWord, word, port, (port % 2) * 8);
      }
    } else {
      int32_t word = TTL_ReadPort(b, 0);
      showInputs(word, 1, TTLCount);
      for (int32_t port = 0; port < 3; ++port) {
        if (outputPort(port)) writeOutputs(0, word, port, port * 8);
      }
    }
  });
}

void TForm1::CheckBox33Click(QObject*) {
  for (size_t p = 0; p < 4; ++p) {
    const bool output = CheckBox[33 + p]->isChecked();
    for (size_t i = 0; i < 8; ++i) {
      CheckBox[37 + 8 * p + i]->setEnabled(output);
      CheckBox[1 + 8 * p + i]->setEnabled(!output);
    }
  }
}

// ===== D/A track bars and channel settings ====================================

void TForm1::DAOutputStep(int K) {
  const double v = -(TrackBar[static_cast<size_t>(K)]->value() / 100.0);
  DAText[static_cast<size_t>(K)]->setText(FormatDAValue(v));
  DA_SetValue(SelectedBoard(), K - 1, DA_VoltsToCode(static_cast<float>(v)));
}

void TForm1::TrackBarChange(int K) {
  DAChanged = true;
  // During an automatic run the block timer writes the outputs.
  if (DACount >= K && !Timer2->isActive()) DAOutputStep(K);
}

void TForm1::TrackBar1Change(QObject*) { TrackBarChange(1); }
void TForm1::TrackBar2Change(QObject*) { TrackBarChange(2); }
void TForm1::TrackBar3Change(QObject*) { TrackBarChange(3); }
void TForm1::TrackBar4Change(QObject*) { TrackBarChange(4); }
void TForm1::TrackBar5Change(QObject*) { TrackBarChange(5); }
void TForm1::TrackBar6Change(QObject*) { TrackBarChange(6); }
void TForm1::TrackBar7Change(QObject*) { TrackBarChange(7); }
void TForm1::TrackBar8Change(QObject*) { TrackBarChange(8); }

void TForm1::Button5Click(QObject* Sender) {
  const auto* it = std::find(Button.begin() + 5, Button.end(), Sender);
  if (it == Button.end()) {
    app::MessageBeep(0);
    return;
  }
  const size_t c = static_cast<size_t>(it - (Button.begin() + 5));
  EditChannelSettings(static_cast<int32_t>(c), ChannelGain[c], ChannelPolarity[c], ChannelOversampling[c]);
}

void TForm1::EditChannelSettings(int32_t, int32_t& Gain, int32_t& Polarity, int32_t& Oversampling) {
  ChannelSettings->ComboBox1->setCurrentIndex(Gain);
  ChannelSettings->ComboBox2->setCurrentIndex(Polarity);
  ChannelSettings->ComboBox3->setCurrentIndex(Oversampling);
  app::ShowModal(*ChannelSettings);
  // However the dialog was closed: there is no cancel.
  Gain = ChannelSettings->ComboBox1->currentIndex();
  Polarity = ChannelSettings->ComboBox2->currentIndex();
  Oversampling = ChannelSettings->ComboBox3->currentIndex();
}

void TForm1::Button37Click(QObject*) {
  for (size_t c = 0; c < kChannelCount; ++c) {
    ChannelGain[c] = 0;
    ChannelPolarity[c] = 1;
    ChannelOversampling[c] = 0;
  }
}

// ===== Single-read benchmark ==================================================

void TForm1::btnBenchmarkADSingleClick(QObject*) {
  const int32_t b = SelectedBoard();
  if (b < 0 || !IsBoardIndexOpen(b)) return;
  lblBenchMarkState->setVisible(false);
  btnBenchmarkADSingle->setEnabled(false);
  Button1->setEnabled(btnBenchmarkADSingle->isEnabled());
  Button2->setEnabled(false);
  lblBenchMarkState->setText("Running...");
  lblBenchMarkState->setVisible(true);
  QApplication::processEvents();

  // Nothing but the read and the tick count in the loop; the tick count's
  // difference survives its wrap.
  uint32_t count = 0;
  uint32_t elapsed = 0;
  bool failed = false;
  int32_t value = 0;
  const uint32_t t0 = platform::GetTickCount();
  do {
    if (AD_ReadSingleEx(b, 0, ChannelOversampling[0], ChannelGain[0], ChannelPolarity[0], value) != 0) failed = true;
    elapsed = platform::GetTickCount() - t0;
    ++count;
  } while (elapsed <= kBenchmarkMs && !failed);

  // No time measured (a failure within one tick): the box keeps its text.
  if (elapsed > 0) edtAvgSingleADSpeed->setText(QString::number(SingleReadRate(count, elapsed)));

  lblBenchMarkState->setVisible(false);
  btnBenchmarkADSingle->setEnabled(true);
  Button1->setEnabled(btnBenchmarkADSingle->isEnabled());
  Button2->setEnabled(false);
}
