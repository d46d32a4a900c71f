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
#include "bench/BlockWindow.h"
#include "bench/OneWindowBus.h"
#include "platform/DeviceBus.h"
#include "platform/Trace.h"

namespace {

constexpr int32_t kScans = BlockWindow::kScans;
constexpr int32_t kChannels = BlockWindow::kChannels;
constexpr int64_t kWords = BlockWindow::kWords;
constexpr uint32_t kHcvr = BlockWindow::kHcvr, kHdata = BlockWindow::kHdata;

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
