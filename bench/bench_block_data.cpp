// Host-side cost of a block fetch: AD_GetData of 2048 scans of 32 channels,
// copied straight and regrouped by bank, per block word, against a board that
// costs nothing: a register window that always says "ready" and serves the
// block's words from a prepared array. Beside it the block exchange alone
// (C2 into a buffer), so that the copy's share shows. Reported, not asserted.
//
//   ninja -C <build> kx4_bench && <build>/bench/kx4_bench --benchmark_filter='BlockData|BlockExchange'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"
#include "functions/DSPFunctions.h"
#include "OneWindowBus.h"
#include "platform/DeviceBus.h"
#include "platform/Trace.h"

namespace {

constexpr uint32_t kHctr = 0x10, kHstr = 0x14, kHcvr = 0x18, kHdata = 0x1C;
constexpr int32_t kScans = 2048;
constexpr int32_t kChannels = 32;
constexpr int64_t kWords = int64_t{kScans} * kChannels;

// A DSP that takes every command and word at once and answers the block
// command (81) with its words per scan and then, once the host named the
// scans, with the prepared words.
class BlockWindow : public platform::RegisterWindow {
 public:
  BlockWindow() : words_(static_cast<size_t>(kWords)) {
    for (size_t i = 0; i < words_.size(); ++i) words_[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  }

  uint32_t read(uint32_t offset) override {
    // The block's words first: they are nearly every access.
    if (offset == kHdata && !announce_ && next_ < end_) return *next_++;
    switch (offset) {
      case kHctr: return hctr_;
      case kHstr: return 0x3u | (next_ < end_ ? 0x4u : 0u);
      case kHcvr: return 0;
      case kHdata:
        if (announce_) {
          announce_ = false;
          end_ = next_;
          return kChannels;
        }
        return next_ < end_ ? *next_++ : 0;
      default: return 0xFFFFFFFF;
    }
  }

  void write(uint32_t offset, uint32_t value) override {
    switch (offset) {
      case kHctr: hctr_ = value; break;
      case kHcvr:
        // The words per scan wait to be read as soon as the command is taken.
        announce_ = ((value >> 1) & 0x7F) == dsp::kVecADGetData;
        next_ = end_ = words_.data();
        if (announce_) ++end_;  // counts as one word waiting
        break;
      case kHdata: {
        // m, the scans wanted: the block follows.
        const size_t n = std::min<size_t>(value * static_cast<size_t>(kChannels), words_.size());
        next_ = words_.data();
        end_ = words_.data() + n;
        break;
      }
      default: break;
    }
  }

 private:
  std::vector<uint32_t> words_;
  uint32_t hctr_ = 0;
  bool announce_ = false;
  const uint32_t* next_ = nullptr;
  const uint32_t* end_ = nullptr;
};

// Board 0 open over the window with a scan list of 32 plain entries, all in
// the first bank (straight copy) or in four mixed bank segments (regrouped).
class BlockBoard {
 public:
  explicit BlockBoard(bool regrouped) : bus_(window_), scoped_(&bus_) {
    previous_ = platform::SetTraceSink(&silent_);
    ResetAdapterTable();
    ResetBoardSettings();
    ResetScanLists();
    AdapterTable[0] = std::make_unique<TDSP56301_PCIAdapter>();
    SetBoardSettingsDefaults(0);
    ok = AdapterTable[0]->Open(0) == 0;
    TBoardSettings& s = BoardSettings[0];
    s.EntriesPerScan = kChannels;
    const int32_t straight[4] = {kChannels, 0, 0, 0};
    const int32_t mixed[4] = {8, 8, 8, 8};
    for (int i = 0; i < 4; ++i) s.BankCounts[i] = regrouped ? mixed[i] : straight[i];
    ADScanLists[0].EntryCount = kChannels;
  }
  ~BlockBoard() {
    ResetAdapterTable();
    ResetBoardSettings();
    ResetScanLists();
    platform::SetTraceSink(previous_);
  }
  bool ok = false;

 private:
  BlockWindow window_;
  OneWindowBus bus_;
  platform::ScopedDeviceBus scoped_;
  QuietTrace silent_;
  platform::TraceSink* previous_ = nullptr;
};

void Report(benchmark::State& state) {
  state.counters["block words"] = static_cast<double>(kWords);
  state.counters["time/word"] = benchmark::Counter(static_cast<double>(kWords),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_BlockData(benchmark::State& state, bool regrouped) {
  BlockBoard board(regrouped);
  if (!board.ok) {
    state.SkipWithError("board open failed");
    return;
  }
  std::vector<int32_t> buffer(static_cast<size_t>(kWords));
  for (auto _ : state) {
    int32_t count = kScans;
    benchmark::DoNotOptimize(AD_GetData(0, buffer.data(), count));
    if (count != kScans) {
      state.SkipWithError("short block");
      break;
    }
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK_CAPTURE(BM_BlockData, Straight, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockData, Regrouped, true)->Unit(benchmark::kMicrosecond);

// The board layer's part: the block exchange into a buffer of exactly the
// block's size.
void BM_BlockExchange(benchmark::State& state) {
  BlockBoard board(false);
  if (!board.ok) {
    state.SkipWithError("board open failed");
    return;
  }
  std::vector<int32_t> buffer(static_cast<size_t>(kWords));
  for (auto _ : state) {
    int32_t count = static_cast<int32_t>(kWords);
    const int32_t scans = kScans;
    benchmark::DoNotOptimize(
        AdapterTable[0]->C2(dsp::kVecADGetData, dsp::kNoCommandWord, &scans, 1, buffer.data(), count));
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_BlockExchange)->Unit(benchmark::kMicrosecond);

// The window's own part: the data-register reads of one block, called
// through the register-window interface as the board layer calls them.
void BM_BlockWindowReads(benchmark::State& state) {
  BlockWindow window;
  platform::RegisterWindow* w = &window;
  benchmark::DoNotOptimize(w);  // a call through the interface, as the board's
  for (auto _ : state) {
    w->write(kHcvr, (dsp::kVecADGetData << 1) | 1);
    benchmark::DoNotOptimize(w->read(kHdata));
    w->write(kHdata, kScans);
    uint32_t sum = 0;
    for (int64_t i = 0; i < kWords; ++i) sum += w->read(kHdata);
    benchmark::DoNotOptimize(sum);
  }
  Report(state);
}
BENCHMARK(BM_BlockWindowReads)->Unit(benchmark::kMicrosecond);

}  // namespace
