#pragma once
// Block acquisition: the scan list the kernel keeps (116/1, 116/10),
// reset, start, stop, software mode, burst settings, the sample clock
// (116/24), InitBurst and the trigger mode (115/4, 115/5), the status (80)
// and the block data (81). Scans appear at the programmed rate, from the
// clock; a host that falls behind its buffer sees an overflow.
//
// The model:
// - The scan list holds the entries of the first bank (116/1) and of the
//   second bank (116/10) in the order they came. A scan is sent bank by
//   bank: every first-bank word in order, then every second-bank word.
// - An A/D entry gives one word: SimSignals::InputCode of its input at the
//   scan's moment, with the entry's range code. First-bank channel c is
//   input c; second-bank channel c is input c + 16 (c + 8 while the inputs
//   are differential), the second converter's half of the inputs.
// - A counter entry (channel word bit 22) gives SimCounters::Value of its
//   channel at the scan's moment, 24 bits. On a two-slot board (what the
//   board is, SimBoard::TwoSlot, not the shape of the words) a counter entry
//   takes two slots and the host sends it twice with the same words: the
//   second command fills the second slot. Its value comes in the two words
//   the counter read sends (SimCounters::Words), or on model codes 42 and 74
//   with firmware 0x90000 or below as the low 24 bits and then bits 24..31.
//   A counter entry of a two-slot board whose repeat does not follow is a
//   protocol violation; on a one-slot board the same entry twice is two
//   entries of one word each.
// - The sample clock divides the board clock (50 MHz on hardware id 194,
//   40 MHz otherwise) by (divider + 1) x (prescaler code + 1). It is taken
//   when sampling starts (116/4); until a clock is programmed the kernel
//   runs at 1000 scans per second. Scan k (0, 1, ...) of a run is complete
//   at (k + 1) clock periods after the start, and its values are those of
//   that moment.
// - With the external clock selected (trigger mode bit 0) no scans appear:
//   nothing drives the clock input of a simulated board. The reset (116/2)
//   returns the acquisition to its start state, the trigger mode included,
//   so the next run samples on the internal clock again unless the host
//   selects the external one anew.
// - The kernel buffers as many scans as the smallest buffer size of the
//   list's entries (at least one; see BufferScans). When more scans are complete than that,
//   the oldest are lost and the status word reports an overflow (bit 21)
//   until the next start or reset. Bit 22 is set while sampling runs.
// - Block data (81): the words per scan n first, then n x m words for the m
//   scans asked for, the oldest first. Only scans already sampled are handed
//   out: a host that asks for more than are ready (what the status answers
//   as ScansAvailable, or more that fell due since) commits a protocol
//   violation. The kernel then sends the sampled scans and, in place of each
//   scan beyond them, n words of 0, so that the exchange ends in step; the
//   scans not yet sampled are not counted off and come with a later block.
// - Status and start refusals, a wrong InitBurst answer and a wrong words
//   per scan count come from the fault switches (sim::Faults).
#include <cstdint>
#include <vector>

#include "sim/SimBoard.h"

namespace sim {

class SimAcquisition {
 public:
  // One entry as the kernel took it: the seven words of 116/1 or 116/10.
  struct Entry {
    bool SecondBank = false;
    int32_t RangeCode = 0;
    int32_t ChannelWord = 0;
    int32_t FlagsWord = 0;
    int32_t BufferSize = 0;
    int32_t HalfBufferSize = 0;
    int32_t OptionsWord = 0;
    int32_t OversamplingExponent = 0;
    bool TwoSlots = false;  // a counter entry of a two-slot board
  };

  explicit SimAcquisition(SimBoard& board) : board_(board) {}
  // Takes a command of this area (true), running it as its words arrive;
  // false for a command of another area.
  bool Handle(SimBoard::Command& c);
  // A kernel register was written through command 67.
  void OnRegisterWritten(int32_t n, int32_t value);

  // What the kernel holds.
  const std::vector<Entry>& Entries() const { return entries_; }
  int32_t WordsPerScan() const;
  bool Running() const { return running_; }
  bool SoftwareMode() const { return softwareMode_; }
  int32_t BurstSize() const { return burstSize_; }
  bool BurstInitialised() const { return burstInitialised_; }
  int32_t TriggerMode() const { return triggerMode_; }
  int32_t Divider() const { return divider_; }
  int32_t PrescalerCode() const { return prescaler_; }
  // Scans per second of the programmed clock.
  double ScanRate() const;
  // The answer of 116/19; tests choose it.
  int32_t BurstFactor = 1;
  // When not 0, the kernel buffers this many scans whatever the entries'
  // buffer sizes say (a board with a deeper buffer); tests choose it.
  uint64_t BufferScans = 0;

  // The moment (board time, microseconds) at which scan Scan of the current
  // or last run is complete and sampled.
  uint64_t ScanMicros(uint64_t Scan) const;
  // Scans complete so far in this run, and scans delivered to the host.
  uint64_t ScansComplete() const;
  uint64_t ScansDelivered() const { return delivered_; }
  // The words of one scan at a moment, in the order they are sent.
  std::vector<int32_t> ScanWords(uint64_t micros) const;

  // Register 242 as the host programmed it: the end-of-conversion delay in
  // ns (bit 23 set: bits 0..9 in units of 100 ns; else the older format of
  // 100, 1000 and 20000 ns parts), and bit 0 as the rate flag.
  int32_t EOCDelayNs() const;
  bool RateFlag() const;

 private:
  // One handler per command, called as its words arrive: true once it is this
  // area's, finished or still waiting for words.
  bool OnStatus(SimBoard::Command& c);                       // 80
  bool OnGetData(SimBoard::Command& c);                      // 81
  bool OnInitBurst(SimBoard::Command& c);                    // 115/4
  bool OnTriggerMode(SimBoard::Command& c);                  // 115/5
  bool OnAddChannel(SimBoard::Command& c, bool secondBank);  // 116/1, 116/10
  bool OnReset(SimBoard::Command& c);                        // 116/2
  bool OnStart(SimBoard::Command& c);                        // 116/4
  bool OnStop(SimBoard::Command& c);                         // 116/5
  bool OnSoftwareMode(SimBoard::Command& c);                 // 116/16
  bool OnSetBurstSize(SimBoard::Command& c);                 // 116/17
  bool OnGetBurstFactor(SimBoard::Command& c);               // 116/19
  bool OnSampleClock(SimBoard::Command& c);                  // 116/24
  // Sends the command's last answer word; the command is finished.
  bool Finish(SimBoard::Command& c, int32_t word);
  // Scans complete and not yet delivered.
  uint64_t ScansReady() const;

  void Reset();
  void AddEntry(const SimBoard::Command& c, bool secondBank);
  // The last entry still waits for its second slot: a protocol violation.
  void MissingSecondSlot();
  // Brings the buffer up to the clock: loses the oldest scans when it
  // overflows.
  void Catch();
  uint64_t BoardClockHz() const;
  uint64_t PeriodTicks() const;
  // Fills the n words of the scan complete at micros.
  void AppendScan(std::vector<int32_t>& out, uint64_t micros) const;

  SimBoard& board_;
  std::vector<Entry> entries_;
  bool awaitingSecondSlot_ = false;  // the last entry's repeat has not come yet
  bool running_ = false;
  bool softwareMode_ = false;
  bool burstInitialised_ = false;
  bool overflow_ = false;
  int32_t burstSize_ = 0;
  int32_t triggerMode_ = 0;
  int32_t divider_ = -1;  // no clock programmed yet
  int32_t prescaler_ = 0;
  // The run: its start, its clock period, the scans complete when it was
  // stopped, the scans delivered or lost.
  uint64_t startMicros_ = 0;
  uint64_t runTicks_ = 0;
  uint64_t runClockHz_ = 0;
  uint64_t frozenComplete_ = 0;
  uint64_t delivered_ = 0;
  // Words per scan announced to the block command now under way.
  int32_t announced_ = 0;
};

}  // namespace sim
