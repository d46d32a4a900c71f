// The start after the reset switch over a kernel file that a broken copy cut
// short, from a program directory that holds that file: the download fails
// inside the open and again on the window's own bring-up path. The board is
// listed all the same, a message says which board and which file, and the
// window is ready after the pauses the bring-up has to make, not after the
// time limit of every command that the missing kernel would have answered.
#include <string>

#include "tests/app/WindowFixture.h"
#include "functions/DSPFunctions.h"
#include "platform/Clock.h"

namespace {

class CutKernelStart : public WindowFixture {
 protected:
  CutKernelStart() : WindowFixture({Profile("standard")}) {}
};

TEST_F(CutKernelStart, TheBoardIsListedTheFailureSaidAndNoLimitWaitedOut) {
  VirtualClockCountingPauses start;
  platform::Clock* fixtureClock = platform::SetClock(&start);
  ResetAllBoards();
  TForm1& form = StartUp();
  platform::SetClock(fixtureClock);

  EXPECT_LT(start.NowMicros() - start.pausedMicros, 1'000'000u)
      << "the start took " << start.NowMicros() << " us, of them " << start.pausedMicros << " us pauses";

  const std::string file = ProgramDirectory() + kKernelFileName;
  const std::string why = "[ADAPTER0] kernel file " + file +
                          ": download failed: the file ends inside the block at line 99 (cut short)";
  // In the reset's open, the start's open and the window's own bring-up.
  EXPECT_EQ(trace.Count(why), 3u) << ::testing::PrintToString(Lines());
  ASSERT_EQ(notices.Texts().size(), 1u);
  const std::string text = notices.Texts()[0];
  EXPECT_NE(text.find("Karte 0 (vexaPCI/16/20)"), std::string::npos) << text;
  EXPECT_NE(text.find(file), std::string::npos) << text;

  // Listed and shown as before: what the commands the kernel would have
  // answered give when they fail.
  ASSERT_EQ(form.EntryCount(), 1);
  EXPECT_EQ(form.RadioGroup1->Item(0), "vexaPCI/16/20");
  EXPECT_EQ(form.SelectedBoard(), 0);
  EXPECT_FALSE(form.Panel3->isVisible());
  EXPECT_EQ(IsKernelRunning(0), 0);
  EXPECT_EQ(form.StatusPanel[0]->text(), "----");
  EXPECT_EQ(form.StatusPanel[2]->text(), "Altera: 00000000");
  EXPECT_EQ(form.StatusPanel[3]->text(), "Kernel: 4.1");
  EXPECT_EQ(form.StatusPanel[4]->text(), "HWExt (A/D): 000000/000000");
  EXPECT_EQ(form.lblCardName->text(), "vexaPCI/16/20");
  EXPECT_EQ(Sim().Program(), sim::DspProgram::Bootstrap);
}

}  // namespace
