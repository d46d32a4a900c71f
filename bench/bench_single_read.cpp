// Host-side cost of a single A/D read (command 104 through C0) and of the
// first read of the board information block (7174 flash words through
// command 68), against a board that costs nothing: a register window that
// answers at once, like a kernel with no latency. Reported, not asserted.
//
//   ninja -C <build> kx4_bench && <build>/bench/kx4_bench --benchmark_filter='SingleRead|BoardInfo'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/FlashCache.h"
#include "board/SETTINGS.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/DSPFunctions.h"
#include "bench/OneWindowBus.h"
#include "platform/DeviceBus.h"
#include "platform/Trace.h"
#include "sim/SimFlash.h"
#include "sim/SimProtocol.h"

namespace {

// The board side of the host interface, as the simulated board names it.
using sim::kHCTR, sim::kHSTR, sim::kHCVR, sim::kHDATA;

// The host interface of a board whose DSP takes every command and word at
// once and has its answer ready: HSTR always says "may write, all taken", a
// host command is taken as soon as it is written, and the answer words are
// there right after the command's last word. It counts every access.
class KernelLikeWindow : public platform::RegisterWindow {
 public:
  explicit KernelLikeWindow(std::vector<uint32_t> flashWords) : flash_(std::move(flashWords)) {}

  uint32_t read(uint32_t offset) override {
    ++accesses;
    switch (offset) {
      case kHCTR: return hctr_;
      case kHSTR: return 0x3u | (next_ < answers_.size() ? 0x4u : 0u);
      case kHCVR: return 0;  // taken
      case kHDATA: return next_ < answers_.size() ? answers_[next_++] : 0;
      default: return 0xFFFFFFFF;
    }
  }

  void write(uint32_t offset, uint32_t value) override {
    ++accesses;
    switch (offset) {
      case kHCTR: hctr_ = value; break;
      case kHCVR:
        vector_ = static_cast<int32_t>((value & 0xFF00) | ((value >> 1) & 0x7F));
        words_ = 0;
        answers_.clear();
        next_ = 0;
        break;
      case kHDATA:
        ++words_;
        if (vector_ == 104 && words_ == 3) answers_.push_back(0x012345);  // one answer word
        if (vector_ == 68 && words_ == 2) answers_ = flash_;              // address, count
        break;
      default: break;
    }
  }

  uint64_t accesses = 0;

 private:
  std::vector<uint32_t> flash_;
  uint32_t hctr_ = 0;
  int32_t vector_ = -1;
  int words_ = 0;
  std::vector<uint32_t> answers_;
  size_t next_ = 0;
};

// One board behind the bus, with the interface path of a real one.
std::vector<uint32_t> TypicalFlashWords() {
  const sim::BoardInfoBytes block = sim::BuildBoardInfoBlock(sim::TypicalFlashProfile());
  return {block.begin(), block.end()};
}

// Board 0 opened over the window for the length of one benchmark.
class OpenedBoard {
 public:
  OpenedBoard() : window(TypicalFlashWords()), bus_(window), scopedBus_(&bus_) {
    previousTrace_ = platform::SetTraceSink(&quiet_);
    ResetAdapterTable();
    ResetBoardSettings();
    ResetFlashCaches();
    AdapterTable[0] = std::make_unique<TDSP56301_PCIAdapter>();
    SetBoardSettingsDefaults(0);
    ok = AdapterTable[0]->Open(0) == 0;
  }
  ~OpenedBoard() {
    ResetAdapterTable();
    ResetBoardSettings();
    ResetFlashCaches();
    platform::SetTraceSink(previousTrace_);
  }

  KernelLikeWindow window;
  bool ok = false;

 private:
  OneWindowBus bus_;
  platform::ScopedDeviceBus scopedBus_;
  QuietTrace quiet_;
  platform::TraceSink* previousTrace_ = nullptr;
};

void BM_SingleRead(benchmark::State& state) {
  OpenedBoard board;
  if (!board.ok) {
    state.SkipWithError("board open failed");
    return;
  }
  const uint64_t before = board.window.accesses;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AD_ReadSingle(0, 0, 0, 0, 1));
  }
  state.counters["accesses/read"] = benchmark::Counter(static_cast<double>(board.window.accesses - before),
                                                       benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SingleRead);

void BM_BoardInfoFirstRead(benchmark::State& state) {
  OpenedBoard board;
  if (!board.ok) {
    state.SkipWithError("board open failed");
    return;
  }
  TBoardInfo info;
  const uint64_t before = board.window.accesses;
  for (auto _ : state) {
    FlashCaches[0].Valid = 0;  // as after a device open
    ReadBoardInfo(0, info);
    benchmark::DoNotOptimize(info);
  }
  state.counters["accesses/read"] = benchmark::Counter(static_cast<double>(board.window.accesses - before),
                                                       benchmark::Counter::kAvgIterations);
  state.counters["words/s"] = benchmark::Counter(static_cast<double>(dsp::kFlashInfoWords) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BoardInfoFirstRead)->Unit(benchmark::kMicrosecond);

}  // namespace
