#pragma once
// Test frame for the window: the board fixture's virtual clock, trace capture
// and simulated boards, one offscreen application per test program, and
// recorders for message boxes, loading windows, modal dialogs and beeps, so
// no test waits on a modal loop. Every unit's state is back at its start
// before and after each test.
//
//   class StartTest : public WindowFixture {
//    protected:
//     StartTest() : WindowFixture({Profile("standard"), Profile("zentrix")}) {}
//   };
//   TEST_F(StartTest, ListsBoth) {
//     TForm1& form = StartUp();
//     EXPECT_EQ(form.EntryCount(), 2);
//     EXPECT_TRUE(notices.Texts().empty());
//   }
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/BoardFixture.h"
#include "app/ZadeDido1.h"
#include "platform/Clock.h"
#include "platform/LoadingWindow.h"
#include "platform/UserNotice.h"
#include "sim/SimFlash.h"

// The offscreen application of this test program, made on first use.
void EnsureApplication();

// A simulated board of a built-in profile (its identity registers, so its
// board class) whose information block is the typical one as Edit changes it.
sim::BoardProfile WithFlash(const char* base, const std::function<void(sim::FlashProfile&)>& edit);

// Returns the window's unit variables and the function library's realtime
// lists to their start state, beside what ResetBoardLayer does.
void ResetWindowUnits();

// A virtual clock for timing a start. It sums the pauses on their own, so
// that a test can tell them from the time that polling moves the clock on.
// Its tick is finer than the fixture's, so that the polls of a start that
// waits for nothing add up to little.
class VirtualClockCountingPauses : public platform::VirtualClock {
 public:
  VirtualClockCountingPauses() : VirtualClock(50) {}
  void Sleep(uint32_t milliseconds) override {
    pausedMicros += uint64_t{milliseconds} * 1000;
    VirtualClock::Sleep(milliseconds);
  }
  uint64_t pausedMicros = 0;
};

// Stands in for the modal seam while it lives: every modal dialog is
// recorded, handed to OnShow (which may act as the user: pick items, type)
// and closed at once; every beep is recorded.
class ModalRecorder {
 public:
  struct Shown {
    QString ObjectName;  // "FormHelp", "ChannelSettings", "MessageBox", ...
    QString Title;
    QString Text;        // a message box's text; empty for other dialogs
    QString Owner;       // the window it is owned by (kept above), by name
  };
  ModalRecorder();
  ~ModalRecorder();
  ModalRecorder(const ModalRecorder&) = delete;
  ModalRecorder& operator=(const ModalRecorder&) = delete;

  std::function<void(QDialog&)> OnShow;
  std::vector<Shown> Dialogs;
  std::vector<uint32_t> Beeps;
};

class WindowFixture : public BoardFixture {
 protected:
  explicit WindowFixture(const std::vector<sim::BoardProfile>& profiles = {Profile("standard")});
  ~WindowFixture() override;

  void SetUp() override;
  void TearDown() override;

  // The four windows, created as the main routine creates them (FormCreate
  // runs, FormInit does not); Form1 and the other globals point at them.
  TForm1& CreateWindows();
  // CreateWindows, then the main routine's start-up without its message
  // loop: show, process events, repaint, process events, FormInit.
  TForm1& StartUp();
  TForm1& Form();
  // Destroys the windows (FormDestroy runs) before the test ends.
  void DestroyWindows();

  // The main window's control of that name and type; the test fails when
  // there is not exactly one.
  template <class W = QWidget>
  W* Control(const QString& name) {
    const QList<W*> found = Form().findChildren<W*>(name);
    EXPECT_EQ(found.size(), 1) << "control " << name.toStdString();
    return found.isEmpty() ? nullptr : found.front();
  }

  // Lets posted events run (timers tick in real time, so tests call the
  // timer handlers themselves).
  static void ProcessEvents();

  platform::ScopedUserNoticeRecorder notices;
  platform::ScopedLoadingWindowRecorder loading;
  ModalRecorder modals;

 private:
  std::unique_ptr<TApplicationWindows> windows_;
};
