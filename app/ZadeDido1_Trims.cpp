// Trims: the A/D trim potentiometers and the D/A fine gain and offset.
//
// Every trim value lives in the window's tables (ADPotiTable, DACalTable):
// the step buttons, Reset and Default change the tables and show the result,
// and a shown value that changes makes ADPoti0ValueChange build the four
// potentiometer words from the tables and send the ones that changed. The
// text of a field is never read. Save stores the entries whose Current
// differs from Stored in the board information block in the board's flash,
// and says so when the board did not store them.
#include <QString>

#include "app/ZadeDido1.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/BoardTable.h"
#include "functions/DSPFunctions.h"
#include "platform/Clock.h"
#include "platform/UserNotice.h"

namespace {

// The two daisy-chained potentiometer devices take the word written to the
// trim word register while bit 21 of the trim control register is set when
// the bit falls.
constexpr int32_t kPotiSelect = 0x200000;

constexpr int32_t kUnitA = 0;
constexpr int32_t kUnitB = 1;
constexpr int32_t kDACA = 0;
constexpr int32_t kFineGainSlot = 0;
constexpr int32_t kOffsetSlot = 1;

// Boards of this class carry a second A/D unit on the second device; all
// others carry DAC A's fine gain and offset there.
constexpr uint8_t kTwoUnitBoardClass = 1;

// Flash writes keep their timers quiet for a moment before they start.
constexpr uint32_t kSavePauseMs = 5;

bool IsBoardRow(int32_t board) { return board >= 0 && board < kBoardRows; }

int32_t LowByte(int32_t value) { return value & 0xFF; }

// One 10-bit field of a potentiometer word: the wiper address above the
// 8-bit position.
int32_t PotiField(int32_t position, int32_t wiper) { return LowByte(position) + 256 * wiper; }

// Slots 2 and 3 of a DAC carry copies of its fine gain and offset.
void MirrorFineGainAndOffset(TTrimEntry (&entries)[4]) {
  entries[2].Current = entries[kFineGainSlot].Current;
  entries[3].Current = entries[kOffsetSlot].Current;
}

// Default A/D positions of potentiometers 0..3 by converter variant, for
// boards with a second A/D unit and for all others; nullptr: no default.
const int32_t* ADDefaults(uint8_t adType, bool twoUnitBoard) {
  static constexpr int32_t kType1TwoUnit[4] = {127, 10, 137, 13};
  static constexpr int32_t kType1[4] = {137, 132, 16, 14};
  static constexpr int32_t kType2TwoUnit[4] = {0, 120, 165, 220};
  static constexpr int32_t kType2[4] = {0, 231, 121, 220};
  switch (adType) {
    case 1: return twoUnitBoard ? kType1TwoUnit : kType1;
    case 2: return twoUnitBoard ? kType2TwoUnit : kType2;
    default: return nullptr;
  }
}

// Default D/A fine gain and offset by converter variant; nullptr: none.
const int32_t* DADefaults(uint8_t daType) {
  static constexpr int32_t kType1[2] = {4, 144};
  static constexpr int32_t kType2[2] = {163, 192};
  switch (daType) {
    case 1: return kType1;
    case 2: return kType2;
    default: return nullptr;
  }
}

}  // namespace

// --- selections and display ---------------------------------------------------

bool TForm1::SelectedADTrims(int32_t& Board, int32_t& Unit) const {
  Board = SelectedBoard();
  Unit = cbbADCConverter->currentIndex();
  return IsBoardRow(Board) && Unit >= 0 && Unit < 4;
}

bool TForm1::SelectedDATrims(int32_t& Board, int32_t& DAC) const {
  Board = SelectedBoard();
  DAC = ComboBox3->currentIndex();  // "All DACs" addresses none
  return IsBoardRow(Board) && DAC >= 0 && DAC < 4;
}

bool TForm1::StepTrim(TTrimEntry& Entry, int32_t Step) {
  if (Step > 0 && Entry.Current < Entry.Max) {
    ++Entry.Current;
    return true;
  }
  if (Step < 0 && Entry.Current > Entry.Min) {
    --Entry.Current;
    return true;
  }
  return false;
}

// Each field's change sends the words that changed, so the fields are set
// one after another and an unchanged text sends nothing.
void TForm1::ShowADPotis(int32_t Board, int32_t Unit) {
  for (size_t p = 0; p < ADPotiValue.size(); ++p) {
    ADPotiValue[p]->setText(QString::number(ADPotiTable[Board][Unit][p].Current));
  }
}

void TForm1::ShowDACal(int32_t Board, int32_t DAC) {
  FineGainDAC->setText(QString::number(DACalTable[Board][DAC][kFineGainSlot].Current));
  OffsetDAC->setText(QString::number(DACalTable[Board][DAC][kOffsetSlot].Current));
}

// --- Save frame -----------------------------------------------------------------------

bool TForm1::StoreIfChanged(int32_t Board, size_t Offset, TTrimEntry& Entry) {
  if (Entry.Current == Entry.Stored) return true;
  if (WriteFlashByte(Board, static_cast<int32_t>(Offset), LowByte(Entry.Current)) != 0) return false;
  Entry.Stored = Entry.Current;
  return true;
}

template <class Write>
void TForm1::HoldTimersWhileSaving(int32_t Board, const char* Trims, Write&& WriteEntries) {
  // Handlers and timer handlers run one at a time in this thread, so every
  // busy flag is clear here and each timer can be disabled at once.
  QTimer* const timers[5] = {Timer1, Timer2, Timer3, Timer4, Timer5};
  bool wasEnabled[5];
  for (size_t i = 0; i < 5; ++i) {
    wasEnabled[i] = timers[i]->isActive();
    timers[i]->stop();
  }
  platform::Sleep(kSavePauseMs);

  // The buttons get back the states they had, so that a Save during a run
  // leaves "Start" and "Laden" disabled as the run wants them.
  QPushButton* const buttons[3] = {Button1, Button3, Button38};
  bool buttonWasEnabled[3];
  for (size_t i = 0; i < 3; ++i) {
    buttonWasEnabled[i] = buttons[i]->isEnabled();
    buttons[i]->setEnabled(false);
  }

  const bool stored = WriteEntries();

  for (size_t i = 0; i < 3; ++i) buttons[i]->setEnabled(buttonWasEnabled[i]);
  btnBenchmarkADSingle->setEnabled(Button1->isEnabled());
  for (size_t i = 5; i-- > 0;) {
    if (wasEnabled[i]) timers[i]->start();
  }
  // Said once everything is as after any Save: a trim that did not reach the
  // flash would otherwise look stored and be gone at the next start.
  if (!stored) {
    const int entry = RadioGroup1->ItemIndex();
    platform::ShowUserMessage(std::string(Trims) + " nicht gespeichert: Karte " + std::to_string(Board) + " (" +
                              RadioGroup1->Item(entry).toStdString() +
                              ") hat den Wert nicht in ihren Flash geschrieben. Die nicht gespeicherten Werte "
                              "bleiben eingestellt; das nächste Save schreibt sie erneut.");
  }
}

// --- potentiometer words ----------------------------------------------------------

void TForm1::ADPoti0ValueChange(QObject*) {
  const int32_t board = SelectedBoard();
  if (!IsBoardRow(board)) return;
  const bool twoUnitBoard = GetBoardClass(board) == kTwoUnitBoardClass;

  int32_t words[4];
  for (int32_t k = 0; k < 4; ++k) {
    // The second device's field for addresses 2 and 3 repeats its field of
    // address 0: the boards in use were trimmed with these words, so the
    // second device's wipers 2 and 3 keep their power-up positions.
    const int32_t wiper = k < 2 ? k : 0;
    const int32_t second = twoUnitBoard ? ADPotiTable[board][kUnitB][wiper].Current
                                        : DACalTable[board][kDACA][wiper].Current;
    words[k] = PotiField(ADPotiTable[board][kUnitA][k].Current, k) + 1024 * PotiField(second, wiper);
  }

  // Read once, before anything is sent, even when nothing is; a failed read
  // gives 0 and the words go out all the same.
  const int32_t control = ReadDSPRegister(board, kTrimPotControlRegister) & ~kPotiSelect;
  for (int32_t k = 0; k < 4; ++k) {
    if (words[k] == PotiWordCache[k]) continue;
    WriteDSPRegister(board, kTrimPotControlRegister, control | kPotiSelect);
    WriteDSPRegister(board, kTrimPotWordRegister, words[k]);
    WriteDSPRegister(board, kTrimPotControlRegister, control);
  }
  // The cache takes the words whether the writes succeeded or not.
  for (int32_t k = 0; k < 4; ++k) PotiWordCache[k] = words[k];
}

// --- A/D page -----------------------------------------------------------------------

void TForm1::StepADPoti(int32_t Poti, int32_t Step) {
  int32_t board, unit;
  if (!SelectedADTrims(board, unit)) return;
  TTrimEntry& e = ADPotiTable[board][unit][Poti];
  StepTrim(e, Step);
  ADPotiValue[static_cast<size_t>(Poti)]->setText(QString::number(e.Current));
}

void TForm1::SetADPoti0BalanceUpClick(QObject*) { StepADPoti(0, +1); }
void TForm1::SetADPoti0BalanceDownClick(QObject*) { StepADPoti(0, -1); }
void TForm1::SetADPoti1BalanceUpClick(QObject*) { StepADPoti(1, +1); }
void TForm1::SetADPoti1BalanceDownClick(QObject*) { StepADPoti(1, -1); }
void TForm1::SetADPoti2BalanceUpClick(QObject*) { StepADPoti(2, +1); }
void TForm1::SetADPoti2BalanceDownClick(QObject*) { StepADPoti(2, -1); }
void TForm1::SetADPoti3BalanceUpClick(QObject*) { StepADPoti(3, +1); }
void TForm1::SetADPoti3BalanceDownClick(QObject*) { StepADPoti(3, -1); }

void TForm1::ResetADPotiClick(QObject*) {
  int32_t board, unit;
  if (!SelectedADTrims(board, unit)) return;
  for (TTrimEntry& e : ADPotiTable[board][unit]) e.Current = e.Stored;
  ShowADPotis(board, unit);
}

void TForm1::cbbADCConverterChange(QObject*) {
  int32_t board, unit;
  if (!SelectedADTrims(board, unit)) return;
  ShowADPotis(board, unit);
}

// Defaults change only Current: a Save afterwards stores them, Reset brings
// the stored positions back.
void TForm1::Button39Click(QObject*) {
  int32_t board, unit;
  if (!SelectedADTrims(board, unit)) return;
  if (OpenBoard(board) == 1) {
    TBoardInfo info;
    ReadBoardInfo(board, info);
    const bool twoUnitBoard = GetBoardClass(board) == kTwoUnitBoardClass;
    if (const int32_t* defaults = ADDefaults(info.ADType, twoUnitBoard)) {
      for (size_t p = 0; p < 4; ++p) ADPotiTable[board][unit][p].Current = defaults[p];
    }
    CloseBoard(board);
  } else {
    for (QLineEdit* field : ADPotiValue) field->setText("0");
    FineGainDAC->setText("0");
    OffsetDAC->setText("0");
  }
  ShowADPotis(board, unit);
}

void TForm1::SaveADPotiClick(QObject*) {
  const int32_t board = SelectedBoard();
  if (!IsBoardRow(board)) return;
  // Units A and B, whichever is shown and whatever the board class. The
  // first write the board does not store ends the Save: the flash holds no
  // more than it confirmed, and each later write would wait in vain.
  HoldTimersWhileSaving(board, "A/D-Abgleich", [&] {
    for (int32_t unit : {kUnitA, kUnitB}) {
      for (size_t p = 0; p < 4; ++p) {
        if (!StoreIfChanged(board, BoardInfoBlock::ADPotentiometerByteOffset(static_cast<size_t>(unit), p),
                            ADPotiTable[board][unit][p])) {
          return false;
        }
      }
    }
    return true;
  });
}

// --- D/A page -----------------------------------------------------------------------

void TForm1::StepDACal(int32_t Slot, int32_t Step) {
  int32_t board, dac;
  if (!SelectedDATrims(board, dac)) return;
  TTrimEntry& e = DACalTable[board][dac][Slot];
  StepTrim(e, Step);
  (Slot == kFineGainSlot ? FineGainDAC : OffsetDAC)->setText(QString::number(e.Current));
}

void TForm1::FineGainDAC_UpClick(QObject*) { StepDACal(kFineGainSlot, +1); }
void TForm1::FineGainDAC_DownClick(QObject*) { StepDACal(kFineGainSlot, -1); }
void TForm1::OffsetDAC_UpClick(QObject*) { StepDACal(kOffsetSlot, +1); }
void TForm1::OffsetDAC_DownClick(QObject*) { StepDACal(kOffsetSlot, -1); }

void TForm1::ComboBox3Change(QObject*) {
  int32_t board, dac;
  if (!SelectedDATrims(board, dac)) return;
  ShowDACal(board, dac);
}

// Only DAC A is stored, whatever DAC is shown; slots 2 and 3 are copies of
// the fine gain and the offset.
void TForm1::SaveDAAbgleichClick(QObject*) {
  const int32_t board = SelectedBoard();
  if (!IsBoardRow(board)) return;
  HoldTimersWhileSaving(board, "D/A-Abgleich", [&] {
    auto& entries = DACalTable[board][kDACA];
    MirrorFineGainAndOffset(entries);
    for (size_t s = 0; s < 4; ++s) {
      if (!StoreIfChanged(board, BoardInfoBlock::DACalibrationByteOffset(kDACA, s), entries[s])) return false;
    }
    return true;
  });
}

// Unlike the A/D defaults, these count as stored: a Save right after writes
// none of them.
void TForm1::btnDAAbgleichDefaultClick(QObject*) {
  int32_t board, dac;
  if (!SelectedDATrims(board, dac)) return;
  if (OpenBoard(board) != 1) return;
  TBoardInfo info;
  ReadBoardInfo(board, info);
  if (const int32_t* defaults = DADefaults(info.DAType)) {
    auto& entries = DACalTable[board][dac];
    entries[kFineGainSlot].Current = defaults[0];
    entries[kOffsetSlot].Current = defaults[1];
    MirrorFineGainAndOffset(entries);
    for (TTrimEntry& e : entries) e.Stored = e.Current;
  }
  CloseBoard(board);
  ShowDACal(board, dac);
}

// As the A/D page's Reset: the selected DAC's entries back to what the flash
// holds, and shown.
void TForm1::btnDAAbgleichResetClick(QObject*) {
  int32_t board, dac;
  if (!SelectedDATrims(board, dac)) return;
  for (TTrimEntry& e : DACalTable[board][dac]) e.Current = e.Stored;
  ShowDACal(board, dac);
}

// --- controls without an effect -------------------------------------------------------

void TForm1::btnADCorrectionValueClick(QObject*) {}
void TForm1::grpPCM_ADC0_Click(QObject*) {}
void TForm1::grpPCM_ADC1_Click(QObject*) {}
