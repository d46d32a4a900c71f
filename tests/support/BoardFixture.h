#pragma once
// Test frame for everything that runs over the board layer: a virtual clock,
// a trace capture, simulated boards installed as the device bus, and every
// board-layer table back at its start state before and after each test.
//
// Tests of later layers derive from it and pass the boards they need:
//   class MyTest : public BoardFixture {
//    protected:
//     MyTest() : BoardFixture({Profile("standard"), Profile("newgen")}) {}
//   };
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/Adapter_DSP56301.h"
#include "platform/Clock.h"
#include "platform/DeviceBus.h"
#include "platform/Trace.h"
#include "sim/SimBus.h"

// Returns every process-wide table of the board library (board objects,
// settings records, kernel directory, flash caches, scan lists, counter
// tables) to the program's start state.
void ResetBoardLayer();

// Every board's last kernel-file report back to none. The program never
// needs it (each download starts from a fresh report); it lives beside the
// reports, in the bring-up layer, for the tests alone.
void ResetKernelFileReports();

class BoardFixture : public ::testing::Test {
 protected:
  explicit BoardFixture(const std::vector<sim::BoardProfile>& profiles = {Profile("standard")});
  ~BoardFixture() override;

  void SetUp() override;
  void TearDown() override;

  // A built-in simulated board profile; a test fails when it does not exist.
  static sim::BoardProfile Profile(const std::string& name);

  sim::SimBoard& Sim(size_t board = 0) { return bus.Board(board); }

  // What OpenBoard does before any bring-up: the board object of Index is
  // created in AdapterTable with its settings defaults (first time only) and
  // opened. The open is expected to succeed.
  TDSP56301_PCIAdapter& OpenAdapter(int32_t Index = 0);
  // OpenAdapter, then the simulated DSP runs its kernel and the board carries
  // the kernel-running mark, as a finished bring-up leaves it.
  TDSP56301_PCIAdapter& OpenWithKernel(int32_t Index = 0, size_t board = 0);

  std::vector<std::string> Lines() const { return trace.Lines(); }
  // Logs the board's register accesses from now on, forgetting earlier ones.
  void StartLog(size_t board = 0) {
    Sim(board).LogAccesses(true);
    Sim(board).ClearAccessLog();
  }
  // The data words the host wrote after the last host command of Vector
  // (the board's access log must be on).
  std::vector<int32_t> WordsSentWith(int32_t vector, size_t board = 0);
  // Virtual time since the test began, in microseconds.
  uint64_t Now() { return clock.NowMicros(); }

  // A simulated board counts protocol violations (reads with nothing to read,
  // writes while the host may not write, commands over pending ones); every
  // test expects none unless it sets this.
  bool allowViolations = false;

  platform::ScopedVirtualClock clock;
  platform::ScopedTraceCapture trace;
  sim::SimBus bus;

 private:
  platform::ScopedDeviceBus scopedBus_;
};
