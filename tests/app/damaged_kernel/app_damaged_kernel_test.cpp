// The start over kernel files damaged in every way a user's disk can show,
// with the standard board (block protocol) and the four-module board (whose
// window bring-up uses the word protocol) side by side, with and without the
// reset switch. The test writes each damage in place of both kernel files in
// its own program directory and puts them back at the end. For every damage:
// one message per board in all, saying what is wrong with the file that was
// tried (a file that is there is not called missing), both boards listed, and
// no more time than the pauses the bring-ups must make, plus 1 s.
#include <map>
#include <string>

#include "tests/app/WindowFixture.h"
#include "bringup/KernelFile.h"
#include "functions/DSPFunctions.h"
#include "platform/Clock.h"
#include "sim/SimBus.h"
#include "sim/SimProfiles.h"
#include "checks/KernelFileDamage.h"
#include "tests/support/OrdinaryFileRights.h"

namespace {

using kernel_damage::Remove;
using kernel_damage::WriteAll;

class DamagedKernelStart : public WindowFixture {
 protected:
  DamagedKernelStart() : WindowFixture({}) {}
};

TEST_F(DamagedKernelStart, OneTrueMessagePerBoardAndNoWaitBeyondThePauses) {
  const std::string dir = ProgramDirectory();
  const std::string files[] = {dir + kKernelFileName, dir + kFourModuleKernelFileName};
  // The shipped files, so that a run that was ended half-way leaves nothing
  // wrong for the next.
  const std::string shipped = KX4_SOURCE_DATA_DIR "/";
  const std::string intact[] = {kernel_damage::ReadAll(shipped + kKernelFileName), kernel_damage::ReadAll(shipped + kFourModuleKernelFileName)};
  ASSERT_FALSE(intact[0].empty());
  ASSERT_FALSE(intact[1].empty());
  // What the message says for each damage.
  const std::map<std::string, const char*> why = {
      {"cut to 900 bytes", "ihr Inhalt ist beschädigt"},
      {"non-number line", "ihr Inhalt ist beschädigt"},
      {"FIFO", "sie ist keine gewöhnliche Datei"},
      {"directory", "sie ist keine gewöhnliche Datei"},
      {"link to /dev/zero", "sie ist keine gewöhnliche Datei"},
      {"link that loops", "sie ist ein symbolischer Verweis, der im Kreis führt"},
      {"no read permission", "das Recht, sie zu lesen, fehlt"},
      {"zeros (sparse)", "sie ist größer als jede Kernel-Datei"},
      // Within the size of a kernel file: its line of zero bytes is too long.
      {"kernel + zeros", "ihr Inhalt ist beschädigt"},
  };
  const char* const boards[] = {"Karte 0 (vexaPCI/16/20)", "Karte 1 (ZENTRIX/PCI)"};
  for (const kernel_damage::Damage& damage : kernel_damage::Damages(kMaxKernelFileBytes + 1, kMaxKernelFileBytes)) {
    if (why.count(damage.Name) == 0) continue;
    for (const bool reset : {false, true}) {
      SCOPED_TRACE(std::string(damage.Name) + (reset ? ", -RESET" : ""));
      // Root would read a file without the right to all the same.
      const OrdinaryFileRights user;
      bool made = true;
      for (size_t b = 0; b < 2; ++b) {
        Remove(files[b]);
        made = made && damage.Make(files[b], intact[b]);
      }
      ASSERT_TRUE(made);
      ResetBoardLayer();
      ResetWindowUnits();
      notices.Clear();
      trace.Clear();
      {
        // Boards fresh from the factory: no kernel runs.
        sim::SimBus bus({Profile("standard"), Profile("zentrix")});
        platform::ScopedDeviceBus useBus(&bus);
        VirtualClockCountingPauses start;
        platform::Clock* fixtureClock = platform::SetClock(&start);
        if (reset) ResetAllBoards();
        TForm1& form = StartUp();
        platform::SetClock(fixtureClock);
        EXPECT_LT(start.NowMicros() - start.pausedMicros, 1'000'000u)
            << "the start took " << start.NowMicros() << " us, of them " << start.pausedMicros << " us pauses";
        EXPECT_EQ(form.EntryCount(), 2);
        DestroyWindows();
        ResetBoardLayer();
      }
      const std::vector<std::string> texts = notices.Texts();
      ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
      for (size_t b = 0; b < 2; ++b) {
        const std::string& text = texts[b];
        // The window's message names the board; where the word protocol's
        // loader could not open the file, its own message says so.
        EXPECT_TRUE(text.find(boards[b]) != std::string::npos ||
                    text.rfind("Fehler: Datei " + files[b] + " kann nicht geladen werden: ", 0) == 0)
            << text;
        EXPECT_NE(text.find(files[b]), std::string::npos) << text;
        EXPECT_NE(text.find(why.at(damage.Name)), std::string::npos) << text;
        EXPECT_EQ(text.find("nicht gefunden"), std::string::npos) << text;
      }
      EXPECT_GE(trace.Count("[ADAPTER0] kernel file " + files[0] + ": download failed: "), 1u);
      EXPECT_GE(trace.Count("[ADAPTER1] kernel file " + files[1] + ": download failed: "), 1u);
    }
  }
  for (size_t b = 0; b < 2; ++b) {
    Remove(files[b]);
    WriteAll(files[b], intact[b]);
  }
}

}  // namespace
