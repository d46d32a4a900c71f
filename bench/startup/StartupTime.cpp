// Time from the start of the test center to a filled board list, with the
// real clock, over two simulated boards: (a) their kernels run from an
// earlier start, (b) after the reset switch, so both are brought up. Beside
// each figure the pauses the start-up takes on purpose, summed.
//
//   KX4_TRACE=/dev/null build/kx4_startup_bench [runs]
//
// Built a second time into a program directory of its own, it measures (c):
// one simulated board at a time (the standard board, block protocol; the
// four-module board, whose window bring-up uses the word protocol), each over
// a kernel file damaged in one way after another, with and without the reset
// switch, up to the window's first selection. It writes each damage in place
// of the board's kernel file in its own directory and puts the file back at
// the end. A filter argument keeps only the cases whose name contains it.
//
//   KX4_TRACE=/dev/null build/startup-damaged-kernel/kx4_startup_bench_damaged_kernel [runs] [filter]
// (offscreen when there is no display; message boxes are counted and closed
// at once)
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/Modal.h"
#include "app/QtViews.h"
#include "app/ZadeDido1.h"
#include "functions/DSPFunctions.h"
#include "platform/Clock.h"
#include "platform/DeviceBus.h"
#include "sim/SimBus.h"
#include "sim/SimProfiles.h"
#include "checks/KernelFileDamage.h"

namespace {

// The real clock, counting the pauses.
class RealClockCountingPauses : public platform::RealClock {
 public:
  void Sleep(uint32_t milliseconds) override {
    paused += milliseconds;
    ++pauses[milliseconds];
    RealClock::Sleep(milliseconds);
  }
  uint64_t paused = 0;
  std::map<uint32_t, int> pauses;  // length in ms -> how often, of the last start
};

struct Sample {
  double Millis;
  uint64_t PausedMillis;
  int Entries;
  std::string Pauses;
  int Messages;
};

int messagesShown = 0;

Sample Start(RealClockCountingPauses& clock, bool reset) {
  clock.paused = 0;
  clock.pauses.clear();
  messagesShown = 0;
  const auto t0 = std::chrono::steady_clock::now();
  if (reset) ResetAllBoards();
  TApplicationWindows windows;
  StartMainWindow(*Form1);
  const auto t1 = std::chrono::steady_clock::now();
  std::string pauses;
  for (const auto& [length, count] : clock.pauses) {
    // Appended piece by piece: GCC 12 takes the chain of temporaries for an
    // overlapping copy (-Wrestrict) in a release build.
    pauses.append(" ").append(std::to_string(count)).append(" x ").append(std::to_string(length)).append(" ms");
  }
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), clock.paused, Form1->EntryCount(), pauses,
          messagesShown};
}

void Report(const char* what, std::vector<Sample> samples) {
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.Millis < b.Millis; });
  const Sample& median = samples[samples.size() / 2];
  std::printf("%-52s median %8.1f ms (min %8.1f, max %8.1f), pauses %5llu ms, own work %7.1f ms, %d entries, "
              "%d messages\n",
              what, median.Millis, samples.front().Millis, samples.back().Millis,
              static_cast<unsigned long long>(median.PausedMillis),
              median.Millis - static_cast<double>(median.PausedMillis), median.Entries, median.Messages);
  if (!median.Pauses.empty()) std::printf("    pauses:%s\n", median.Pauses.c_str());
}

#ifdef KX4_DAMAGED_KERNEL
using kernel_damage::Remove;
using kernel_damage::WriteAll;

// The large files' size, far beyond any kernel file.
constexpr uint64_t kTwoGiB = uint64_t{2} << 30;

void MeasureDamagedKernelFiles(RealClockCountingPauses& clock, int runs, const std::string& filter) {
  const std::string dir = GetProgramDirectory();
  struct Board {
    const char* Profile;
    const char* File;
  };
  for (const Board board : {Board{"standard", kKernelFileName}, Board{"zentrix", kFourModuleKernelFileName}}) {
    const std::string path = dir + board.File;
    // The shipped file, so that a run that was ended half-way leaves nothing
    // wrong for the next.
    const std::string intact = kernel_damage::ReadAll(std::string(KX4_SOURCE_DATA_DIR "/") + board.File);
    for (const kernel_damage::Damage& damage : kernel_damage::Damages(kTwoGiB, kTwoGiB)) {
      for (const bool reset : {false, true}) {
        const std::string name =
            std::string("(c) ") + board.Profile + ", " + damage.Name + (reset ? ", -RESET:" : ":");
        if (name.find(filter) == std::string::npos) continue;
        Remove(path);
        if (!damage.Make(path, intact)) {
          std::printf("%-52s not measured here\n", name.c_str());
          continue;
        }
        std::vector<Sample> samples;
        for (int i = 0; i < runs; ++i) {
          // A board fresh from the factory every time: no kernel runs, so
          // every start brings it up.
          sim::SimBus bus({*sim::FindProfile(board.Profile)});
          platform::ScopedDeviceBus scopedBus(&bus);
          samples.push_back(Start(clock, reset));
        }
        Report(name.c_str(), samples);
      }
    }
    Remove(path);
    WriteAll(path, intact);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto t0 = std::chrono::steady_clock::now();
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  app::SetApplicationTitle(QString::fromUtf8(app::kApplicationTitle));
  app::InstallQtPlatformViews();
  app::SetModalRunner([](QDialog&) { ++messagesShown; });
  const double appMillis =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

  RealClockCountingPauses clock;
  platform::SetClock(&clock);
  std::printf("application object and views: %.1f ms\n", appMillis);
#ifdef KX4_DAMAGED_KERNEL
  MeasureDamagedKernelFiles(clock, runs, argc > 2 ? argv[2] : "");
#else
  sim::SimBus bus({*sim::FindProfile("standard"), *sim::FindProfile("zentrix")});
  platform::ScopedDeviceBus scopedBus(&bus);
  Start(clock, false);  // the first start brings both boards up
  std::vector<Sample> running, afterReset;
  for (int i = 0; i < runs; ++i) running.push_back(Start(clock, false));
  for (int i = 0; i < runs; ++i) afterReset.push_back(Start(clock, true));
  Report("(a) kernels running:", running);
  Report("(b) after -RESET (two bring-ups):", afterReset);
#endif
  platform::SetClock(nullptr);
  return 0;
}
