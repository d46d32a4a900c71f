/*
 * Simulates the kernel's block acquisition without a timer: no scan is stored, and each query
 * works out from board time how many scans are complete. Handle passes a command to its handler,
 * which is called again as words arrive until Finish or the handler itself sets Done. Channel
 * commands build the scan list, the start command latches time and clock, and status and block
 * data compare the complete count with delivered_. Both call Catch first, so that scans the buffer
 * could not have held are dropped before anything is counted. Sample values are computed from the
 * scan's own moment when it is sent.
 */
#include "sim/SimAcquisition.h"

#include <algorithm>
#include <string>

#include "sim/SimCounters.h"
#include "sim/SimSignals.h"

namespace sim {
namespace {

constexpr int kRegEOCDelay = 242;

constexpr int32_t kCounterEntryBit = 0x400000;
constexpr int32_t kStatusOverflow = 1 << 21;
constexpr int32_t kStatusRunning = 1 << 22;
constexpr int32_t kExternalClockBit = 1 << 0;
constexpr uint64_t kDefaultScanRate = 1000;
constexpr uint64_t kMicrosPerSecond = 1000000;
// Inputs per converter: the second bank's channel 0 is the first input of
// the second converter.
constexpr int32_t kInputsPerBank = 16;
constexpr int32_t kDifferentialInputsPerBank = 8;
// The largest positive 24-bit signed value; a larger count would turn negative for a host that
// reads answers sign-extended.
constexpr int32_t kMaxReadyAnswer = 0x7FFFFF;

bool Bit(int32_t word, int bit) { return ((static_cast<uint32_t>(word) >> bit) & 1u) != 0; }

// The command's words have not all arrived yet.
bool Waiting(const SimBoard::Command& c, size_t words) { return c.In.size() < words; }

// The seven words of two entries are the same.
bool SameWords(const SimAcquisition::Entry& a, const SimAcquisition::Entry& b) {
  // The bank is compared too, so a repeat must come through the same command. TwoSlots is left out
  // because AddEntry has not yet set it on the new entry when it compares.
  return a.SecondBank == b.SecondBank && a.RangeCode == b.RangeCode && a.ChannelWord == b.ChannelWord &&
         a.FlagsWord == b.FlagsWord && a.BufferSize == b.BufferSize && a.HalfBufferSize == b.HalfBufferSize &&
         a.OptionsWord == b.OptionsWord && a.OversamplingExponent == b.OversamplingExponent;
}

}  // namespace

uint64_t SimAcquisition::BoardClockHz() const {
  return ((board_.Register(kRegIdentity) >> 8) & 0xFF) == kNewHardwareId ? 50000000 : 40000000;
}

// Board clock ticks per scan. Divider 99 with prescaler code 3 gives 100 x 4 = 400 ticks, or 100
// kHz at 40 MHz. A negative divider means no clock was programmed; the default is then 40000 or
// 50000 ticks, depending on the board clock.
uint64_t SimAcquisition::PeriodTicks() const {
  if (divider_ < 0) return BoardClockHz() / kDefaultScanRate;
  return (static_cast<uint64_t>(divider_) + 1) * (static_cast<uint64_t>(prescaler_) + 1);
}

double SimAcquisition::ScanRate() const {
  return static_cast<double>(BoardClockHz()) / static_cast<double>(PeriodTicks());
}

int32_t SimAcquisition::WordsPerScan() const {
  int32_t words = 0;
  for (const Entry& e : entries_) words += e.TwoSlots ? 2 : 1;
  return words;
}

uint64_t SimAcquisition::ScanMicros(uint64_t Scan) const {
  // A run keeps the clock latched at its start, so a clock programmed meanwhile does not move its
  // scans. Before the first run the latched values are 0 and the programmed clock stands in.
  const uint64_t ticks = runTicks_ != 0 ? runTicks_ : PeriodTicks();
  const uint64_t hz = runClockHz_ != 0 ? runClockHz_ : BoardClockHz();
  // Rounded up: a scan is complete at the first whole microsecond at or
  // after its clock edge.
  const unsigned __int128 num = static_cast<unsigned __int128>(Scan + 1) * ticks * kMicrosPerSecond;
  // Must agree with the rounding down in ScansComplete. With 50 ticks at 40 MHz a period is 1.25
  // microseconds: scan 0 falls at 2 and scan 1 at 3 after the start, and ScansComplete gives 1 at
  // 2 and 2 at 3.
  return startMicros_ + static_cast<uint64_t>((num + hz - 1) / hz);
}

uint64_t SimAcquisition::ScansComplete() const {
  // A stopped run keeps its count, so the host can still fetch the scans left in the buffer.
  if (!running_) return frozenComplete_;
  if ((triggerMode_ & kExternalClockBit) != 0 || runTicks_ == 0) return 0;
  const uint64_t now = board_.NowMicros();
  if (now <= startMicros_) return 0;
  // The product needs 128 bits: microseconds times a clock of tens of MHz would overflow 64 bits
  // in a long run.
  const unsigned __int128 num = static_cast<unsigned __int128>(now - startMicros_) * runClockHz_;
  return static_cast<uint64_t>(num / (static_cast<unsigned __int128>(runTicks_) * kMicrosPerSecond));
}

// Advances delivered_ past the lost scans. With room for 100, 250 complete and 120 delivered, 130
// are waiting, so delivered_ becomes 150 and 30 scans are lost. A buffer size below 1 counts as 1.
void SimAcquisition::Catch() {
  if (entries_.empty()) return;
  uint64_t capacity = BufferScans;
  if (capacity == 0) {
    capacity = UINT64_MAX;
    for (const Entry& e : entries_) {
      capacity = std::min<uint64_t>(capacity, static_cast<uint64_t>(std::max(e.BufferSize, 1)));
    }
  }
  const uint64_t complete = ScansComplete();
  // The first test keeps the unsigned subtraction from wrapping when fewer scans are complete than
  // delivered.
  if (complete > delivered_ && complete - delivered_ > capacity) {
    overflow_ = true;
    delivered_ = complete - capacity;
  }
}

void SimAcquisition::AppendScan(std::vector<int32_t>& out, uint64_t micros) const {
  const uint32_t w = static_cast<uint32_t>(board_.Register(kRegFirmwareVersion));
  // Swaps the register's outer bytes to get a comparable version: 0x010009 becomes 0x090001, which
  // is above the limit, while 0x000009 becomes 0x090000, which is not.
  const uint32_t firmware = ((w << 16) & 0xFF0000) | (w & 0xFF00) | ((w >> 16) & 0xFF);
  const bool split24 = board_.TwoUnitModel() && firmware <= 0x90000;
  const int32_t secondBankBase = board_.Signals().Differential() ? kDifferentialInputsPerBank : kInputsPerBank;
  // Two passes over the list give the bank order on the wire while each bank keeps its order of
  // arrival.
  for (const bool secondBank : {false, true}) {
    for (const Entry& e : entries_) {
      if (e.SecondBank != secondBank) continue;
      const int32_t channel = e.ChannelWord & 0xFFFF;
      if ((e.ChannelWord & kCounterEntryBit) != 0) {
        const uint64_t v = static_cast<uint64_t>(board_.Counters().Value(channel, micros));
        if (!e.TwoSlots) {
          out.push_back(static_cast<int32_t>(v & 0xFFFFFF));
        } else if (split24) {
          // The value 0x12345678 goes out as 0x345678 and 0x12 here, but as 0x5678 and 0x1234 in
          // the fallback below.
          out.push_back(static_cast<int32_t>(v & 0xFFFFFF));
          out.push_back(static_cast<int32_t>((v >> 24) & 0xFF));
        } else if (const std::vector<int32_t> words = board_.Counters().Words(channel, micros);
                   words.size() == 2) {
          // The two words the counter read sends, so both reads agree.
          out.insert(out.end(), words.begin(), words.end());
        } else {
          out.push_back(static_cast<int32_t>(v & 0xFFFF));
          out.push_back(static_cast<int32_t>((v >> 16) & 0xFFFF));
        }
      } else {
        // The bank offset applies to analog inputs; a counter entry's channel number is used as it
        // stands in either bank.
        const int32_t input = secondBank ? channel + secondBankBase : channel;
        out.push_back(board_.Signals().InputCode(input, e.RangeCode, micros));
      }
    }
  }
}

std::vector<int32_t> SimAcquisition::ScanWords(uint64_t micros) const {
  std::vector<int32_t> words;
  AppendScan(words, micros);
  return words;
}

int32_t SimAcquisition::EOCDelayNs() const {
  const int32_t r = board_.Register(kRegEOCDelay);
  // Examples: 0x800123 gives 0x123 = 291 units, 29100 ns; 0x000123 gives 300 + 2000 + 20000 =
  // 22300 ns.
  if (Bit(r, 23)) return (r & 0x3FF) * 100;
  return (r & 7) * 100 + ((r >> 4) & 7) * 1000 + ((r >> 8) & 3) * 20000;
}

bool SimAcquisition::RateFlag() const { return Bit(board_.Register(kRegEOCDelay), 0); }

// The sample clock and the last run's start and period are left as they are. A pending second slot
// is dropped without a violation, since its entry goes too.
void SimAcquisition::Reset() {
  entries_.clear();
  awaitingSecondSlot_ = false;
  triggerMode_ = 0;  // the internal clock again
  running_ = false;
  softwareMode_ = false;
  burstInitialised_ = false;
  overflow_ = false;
  burstSize_ = 0;
  frozenComplete_ = 0;
  delivered_ = 0;
}

void SimAcquisition::MissingSecondSlot() {
  if (!awaitingSecondSlot_) return;
  // Cleared before reporting, so one missing repeat is reported once.
  awaitingSecondSlot_ = false;
  board_.Violation("a counter entry of a two-slot board sent only once");
}

void SimAcquisition::AddEntry(const SimBoard::Command& c, bool secondBank) {
  Entry e;
  e.SecondBank = secondBank;
  e.RangeCode = c.In[1];
  e.ChannelWord = c.In[2];
  e.FlagsWord = c.In[3];
  e.BufferSize = c.In[4];
  e.HalfBufferSize = c.In[5];
  e.OptionsWord = c.In[6];
  e.OversamplingExponent = c.In[7];
  // On a two-slot board the host sends a counter entry twice: the second
  // command fills the second slot of the entry the first one made.
  if (awaitingSecondSlot_ && SameWords(entries_.back(), e)) {
    // With the flag cleared, a third identical command starts a new entry.
    awaitingSecondSlot_ = false;
    return;
  }
  MissingSecondSlot();
  e.TwoSlots = board_.TwoSlot() && (e.ChannelWord & kCounterEntryBit) != 0;
  // Set just before the entry is appended and cleared with the list, so entries_.back() is valid
  // whenever the flag is set.
  awaitingSecondSlot_ = e.TwoSlots;
  entries_.push_back(e);
}

// Returning true without Done keeps the command open for more words; false lets the board offer it
// to the counters. Status and block data are tested first because their first word, if any, is
// data and not a command word.
bool SimAcquisition::Handle(SimBoard::Command& c) {
  if (c.Vector == kVecADStatus) return OnStatus(c);
  if (c.Vector == kVecADGetData) return OnGetData(c);
  if (c.Vector != kVecSetup && c.Vector != kVecAcquisition) return false;
  if (c.In.empty()) return true;  // its command word tells whose it is
  if (c.Vector == kVecSetup) {
    switch (c.In[0]) {
      case kCmdInitBurst: return OnInitBurst(c);
      case kCmdTriggerMode: return OnTriggerMode(c);
      default: return false;
    }
  }
  switch (c.In[0]) {
    case kCmdADAddChannel: return OnAddChannel(c, false);
    case kCmdADAddChannelBank2: return OnAddChannel(c, true);
    case kCmdADReset: return OnReset(c);
    case kCmdADStart: return OnStart(c);
    case kCmdADStop: return OnStop(c);
    case kCmdADSoftwareMode: return OnSoftwareMode(c);
    case kCmdADSetBurstSize: return OnSetBurstSize(c);
    case kCmdADGetBurstFactor: return OnGetBurstFactor(c);
    case kCmdADSampleClock: return OnSampleClock(c);
    default: return false;
  }
}

bool SimAcquisition::Finish(SimBoard::Command& c, int32_t word) {
  board_.Answer(word);
  c.Done = true;
  return true;
}

uint64_t SimAcquisition::ScansReady() const {
  const uint64_t complete = ScansComplete();
  // Selecting the external clock during a run drops the complete count to 0 while delivered_
  // stands, hence the guard against wrapping.
  return complete > delivered_ ? complete - delivered_ : 0;
}

bool SimAcquisition::OnStatus(SimBoard::Command& c) {
  c.Done = true;
  const Faults& faults = board_.Fault();
  if (faults.ADStatusNeverAnswered) return true;
  // Comes before the count and the status bits, so a fresh overflow shows in this same answer.
  Catch();
  const uint64_t ready = ScansReady();
  int32_t status = faults.ADStatusBits;
  if (overflow_) status |= kStatusOverflow;
  if (running_) status |= kStatusRunning;
  board_.Answer(status);
  board_.Answer(static_cast<int32_t>(std::min<uint64_t>(ready, kMaxReadyAnswer)));
  return true;
}

bool SimAcquisition::OnGetData(SimBoard::Command& c) {
  if (c.In.empty()) {
    // The words per scan go out as soon as the command is taken; the host
    // then says how many scans it wants.
    Catch();
    // Kept for the second phase, so every scan has the announced width even when a fault switch
    // alters it.
    announced_ = WordsPerScan() + board_.Fault().ADWordsPerScanExtra;
    board_.Answer(announced_);
    return true;
  }
  c.Done = true;
  const int32_t scans = std::max<int32_t>(SignExtend24(static_cast<uint32_t>(c.In[0])), 0);
  // Time may have passed since the announcement, so the buffer can have overflowed again;
  // delivered_ must point at the oldest kept scan before it is used.
  Catch();
  const uint64_t ready = ScansReady();
  const uint64_t served = std::min<uint64_t>(static_cast<uint64_t>(scans), ready);
  if (static_cast<uint64_t>(scans) > ready) {
    board_.Violation("block data: " + std::to_string(scans) + " scans asked for, " + std::to_string(ready) +
                     " sampled");
  }
  std::vector<int32_t> words;
  words.reserve(static_cast<size_t>(std::max(announced_, 0)));
  for (int32_t k = 0; k < scans && announced_ > 0; ++k) {
    words.clear();
    // If 5 scans of 2 words are asked for and 3 are ready, 6 sampled words go out, then 4 zeros,
    // and delivered_ grows by 3.
    if (static_cast<uint64_t>(k) < served) AppendScan(words, ScanMicros(delivered_ + static_cast<uint64_t>(k)));
    words.resize(static_cast<size_t>(announced_), 0);
    for (const int32_t w : words) board_.Answer(w);
  }
  delivered_ += served;
  return true;
}

bool SimAcquisition::OnInitBurst(SimBoard::Command& c) {
  burstInitialised_ = true;
  board_.Answer(burstSize_);
  return Finish(c, board_.Fault().InitBurstSecondWord);
}

bool SimAcquisition::OnTriggerMode(SimBoard::Command& c) {
  if (Waiting(c, 2)) return true;
  triggerMode_ = c.In[1];
  return Finish(c, kAnswerOk);
}

bool SimAcquisition::OnAddChannel(SimBoard::Command& c, bool secondBank) {
  if (Waiting(c, 1 + kChannelWords)) return true;
  AddEntry(c, secondBank);
  return Finish(c, kAnswerOk);
}

bool SimAcquisition::OnReset(SimBoard::Command& c) {
  Reset();
  return Finish(c, kAnswerOk);
}

bool SimAcquisition::OnStart(SimBoard::Command& c) {
  // Checked even if the start is then refused, as no repeat can be expected once the host starts.
  MissingSecondSlot();
  if (board_.Fault().ADStartRefused || entries_.empty()) return Finish(c, kAnswerRefused);
  // A start during a run is acknowledged but changes nothing: scan numbers, clock and overflow
  // flag carry on.
  if (!running_) {
    running_ = true;
    overflow_ = false;
    delivered_ = 0;
    frozenComplete_ = 0;
    startMicros_ = board_.NowMicros();
    runTicks_ = PeriodTicks();
    runClockHz_ = BoardClockHz();
  }
  return Finish(c, kAnswerOk);
}

bool SimAcquisition::OnStop(SimBoard::Command& c) {
  if (running_) {
    // Must precede clearing running_, after which ScansComplete returns the frozen count itself.
    frozenComplete_ = ScansComplete();
    running_ = false;
  }
  return Finish(c, kAnswerOk);
}

bool SimAcquisition::OnSoftwareMode(SimBoard::Command& c) {
  softwareMode_ = true;
  return Finish(c, kAnswerOk);
}

bool SimAcquisition::OnSetBurstSize(SimBoard::Command& c) {
  if (Waiting(c, 2)) return true;
  // For 8, 8 & 7 is 0 and the size is taken; for 6, 6 & 5 is 4 and it is refused, leaving the
  // previous size.
  const int32_t size = c.In[1];
  // A power of two, at least 2.
  if (size < 2 || (size & (size - 1)) != 0) return Finish(c, kAnswerRefused);
  burstSize_ = size;
  return Finish(c, kAnswerOk);
}

bool SimAcquisition::OnGetBurstFactor(SimBoard::Command& c) { return Finish(c, BurstFactor); }

bool SimAcquisition::OnSampleClock(SimBoard::Command& c) {
  if (Waiting(c, 3)) return true;
  // The mask keeps the divider from being negative, the mark for no clock. A run under way keeps
  // its latched period; the new clock applies from the next start.
  divider_ = c.In[1] & 0xFFFFFF;
  prescaler_ = c.In[2] & 0xFFFFFF;
  return Finish(c, kAnswerOk);
}

void SimAcquisition::OnRegisterWritten(int32_t n, int32_t value) {
  // Register 242 is read back through EOCDelayNs and RateFlag; nothing else
  // of this area lives in the register file.
  (void)n;
  (void)value;
}

}  // namespace sim
