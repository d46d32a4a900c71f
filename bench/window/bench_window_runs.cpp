// The window's side of a run, reported, not asserted:
// - the block timer's tick at its largest (5000 scans ready, 2048 frames of
//   32 channels fetched, the last one shown), "Show Binary" off and on, over
//   a register window that costs nothing, in host time per tick and as a
//   share of the 50-ms interval;
// - the rate that "AD Single" shows on a simulated board, with the real
//   clock (the handler runs its 10 s once).
//
//   ninja -C <build> kx4_bench_window && QT_QPA_PLATFORM=offscreen <build>/bench/kx4_bench_window
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "bench/BlockWindow.h"
#include "bench/OneWindowBus.h"
#include "app/ZadeDido1.h"
#include "board/Adapter_DSP56301.h"
#include "board/SETTINGS.h"
#include "functions/DSPFunctions.h"
#include "platform/Trace.h"
#include "sim/SimBus.h"
#include "sim/SimProfiles.h"

namespace {

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "kx4-bench-window";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

// Selects board 0 in the window without running the board selection (the
// bench's board has no information block to show).
void SelectBoardZero(TForm1& form) {
  form.AddBoardEntry("bench", 0);
  form.RadioGroup1->blockSignals(true);
  form.RadioGroup1->SetItemIndex(0);
  form.RadioGroup1->blockSignals(false);
}

void BM_BlockTick(benchmark::State& state, bool showBinary) {
  EnsureApplication();
  QuietTrace silent;
  platform::TraceSink* previousSink = platform::SetTraceSink(&silent);
  BlockWindow window(5000);
  OneWindowBus bus(window);
  {
    platform::ScopedDeviceBus scoped(&bus);
    ResetAdapterTable();
    ResetBoardSettings();
    ResetScanLists();
    AdapterTable[0] = std::make_unique<TDSP56301_PCIAdapter>();
    SetBoardSettingsDefaults(0);
    if (AdapterTable[0]->Open(0) != 0) {
      state.SkipWithError("board open failed");
    } else {
      // What Start leaves: 32 plain entries in the first bank, a run going.
      BoardSettings[0].EntriesPerScan = BlockWindow::kChannels;
      BoardSettings[0].BankCounts[0] = BlockWindow::kChannels;
      ADScanLists[0].EntryCount = BlockWindow::kChannels;
      TApplicationWindows windows;
      TForm1& form = *Form1;
      SelectBoardZero(form);
      form.EnableADChannels(BlockWindow::kChannels);
      form.DACount = 0;
      form.Running = true;
      form.chkShowBinary->setChecked(showBinary);
      for (auto _ : state) form.Timer2Timer();
      form.Running = false;
      // Time per tick over 0.5 ms: the tick's share of its 50-ms interval in percent.
      state.counters["% of 50 ms"] =
          benchmark::Counter(0.0005, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
      state.counters["frames"] = BlockWindow::kScans;
    }
    ResetAdapterTable();
    ResetBoardSettings();
    ResetScanLists();
  }
  platform::SetTraceSink(previousSink);
}
BENCHMARK_CAPTURE(BM_BlockTick, ShowBinaryOff, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockTick, ShowBinaryOn, true)->Unit(benchmark::kMicrosecond);

// "AD Single" on a simulated "standard" board: one run of the handler.
void BM_ADSingleOnSimulatedBoard(benchmark::State& state) {
  EnsureApplication();
  QuietTrace silent;
  platform::TraceSink* previousSink = platform::SetTraceSink(&silent);
  const std::filesystem::path stateDir =
      std::filesystem::temp_directory_path() / ("kx4-bench-sim-" + std::to_string(::getpid()));
  ::setenv("KX4_SIM_STATE", stateDir.c_str(), 1);
  ::setenv("KX4PCI_REGISTRY", (stateDir / "KX4PCI.reg").c_str(), 1);
  {
    sim::SimBus bus({*sim::FindProfile("standard")});
    platform::ScopedDeviceBus scoped(&bus);
    ResetAdapterTable();
    ResetBoardSettings();
    ResetScanLists();
    KernelDirectory = KX4_SOURCE_DATA_DIR;
    if (OpenBoard(0) != 1) {
      state.SkipWithError("board open failed");
    } else {
      TApplicationWindows windows;
      TForm1& form = *Form1;
      SelectBoardZero(form);
      form.Button37Click();
      for (auto _ : state) form.btnBenchmarkADSingleClick();
      state.counters["reads/s shown"] = form.edtAvgSingleADSpeed->text().toDouble();
      CloseBoard(0);
    }
    ResetAdapterTable();
    ResetBoardSettings();
    ResetScanLists();
  }
  std::filesystem::remove_all(stateDir);
  platform::SetTraceSink(previousSink);
}
BENCHMARK(BM_ADSingleOnSimulatedBoard)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
