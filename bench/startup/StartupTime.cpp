// Time from the start of the test center to a filled board list, with the
// real clock, over two simulated boards: (a) their kernels run from an
// earlier start, (b) after the reset switch, so both are brought up. Beside
// each figure the pauses the start-up takes on purpose, summed.
//
//   KX4_TRACE=/dev/null build/kx4_startup_bench [runs]
//
// Built a second time into a program directory whose kernel file is cut
// short, it measures (c): one simulated board after the reset switch, whose
// kernel download fails every time, up to the window's first selection.
//
//   KX4_TRACE=/dev/null build/startup-cut-kernel/kx4_startup_bench_cut_kernel [runs]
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
#include "platform/Clock.h"
#include "platform/DeviceBus.h"
#include "sim/SimBus.h"
#include "sim/SimProfiles.h"

namespace {

// The real clock, counting the pauses.
class PauseCountingClock : public platform::RealClock {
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

Sample Start(PauseCountingClock& clock, bool reset) {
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
  std::printf("%-34s median %8.1f ms (min %8.1f, max %8.1f), pauses %5llu ms, own work %7.1f ms, %d entries, "
              "%d messages\n",
              what, median.Millis, samples.front().Millis, samples.back().Millis,
              static_cast<unsigned long long>(median.PausedMillis),
              median.Millis - static_cast<double>(median.PausedMillis), median.Entries, median.Messages);
  if (!median.Pauses.empty()) std::printf("    pauses:%s\n", median.Pauses.c_str());
}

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

  PauseCountingClock clock;
  platform::SetClock(&clock);
  std::printf("application object and views: %.1f ms\n", appMillis);
#ifdef KX4_CUT_KERNEL
  // Every start brings the board up, so there is no first start to leave out.
  sim::SimBus bus({*sim::FindProfile("standard")});
  platform::ScopedDeviceBus scopedBus(&bus);
  std::vector<Sample> cut;
  for (int i = 0; i < runs; ++i) cut.push_back(Start(clock, true));
  Report("(c) cut kernel file, -RESET:", cut);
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
