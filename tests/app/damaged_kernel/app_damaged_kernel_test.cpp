// The start over kernel files damaged in every way a user's disk can show,
// with the standard board (block protocol) and the four-module board (whose
// window bring-up uses the word protocol) side by side, with and without the
// reset switch. The test writes each damage in place of both kernel files in
// its own program directory and puts them back at the end. For every damage:
// one message per board in all, saying what is wrong with the file that was
// tried (a file that is there is not called missing), both boards listed, and
// no more time than the pauses the bring-ups must make, plus 1 s.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/app/WindowFixture.h"
#include "bringup/KernelFile.h"
#include "functions/DSPFunctions.h"
#include "platform/Clock.h"
#include "sim/SimBus.h"
#include "sim/SimProfiles.h"

namespace {

namespace fs = std::filesystem;

// The virtual clock, with the pauses summed apart from the time that polls
// move it on.
class PauseCountingClock : public platform::VirtualClock {
 public:
  PauseCountingClock() : VirtualClock(50) {}
  void Sleep(uint32_t milliseconds) override {
    pausedMicros += uint64_t{milliseconds} * 1000;
    VirtualClock::Sleep(milliseconds);
  }
  uint64_t pausedMicros = 0;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// The file with its tenth line (a data line of its first block) made one
// that is no number.
std::string WithNonNumberLine(const std::string& intact) {
  std::istringstream in(intact);
  std::string line, out;
  for (int n = 1; std::getline(in, line); ++n) out += (n == 10 ? std::string("12G4C8") : line) + "\n";
  return out;
}

void Remove(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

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
  const std::string intact[] = {ReadAll(shipped + kKernelFileName), ReadAll(shipped + kFourModuleKernelFileName)};
  ASSERT_FALSE(intact[0].empty());
  ASSERT_FALSE(intact[1].empty());
  const struct {
    const char* name;
    std::function<bool(const std::string& path, const std::string& kernel)> make;
    const char* why;  // what the message says
  } damages[] = {
      {"cut short", [](const std::string& p, const std::string& k) { return WriteAll(p, k.substr(0, 900)); },
       "ihr Inhalt ist beschädigt"},
      {"non-number line", [](const std::string& p, const std::string& k) { return WriteAll(p, WithNonNumberLine(k)); },
       "ihr Inhalt ist beschädigt"},
      {"FIFO", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0644) == 0; },
       "sie ist keine gewöhnliche Datei"},
      {"directory", [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0755) == 0; },
       "sie ist keine gewöhnliche Datei"},
      {"link to /dev/zero", [](const std::string& p, const std::string&) { return ::symlink("/dev/zero", p.c_str()) == 0; },
       "sie ist keine gewöhnliche Datei"},
      {"larger than any kernel (sparse)",
       [](const std::string& p, const std::string&) {
         return WriteAll(p, "") && ::truncate(p.c_str(), static_cast<off_t>(kMaxKernelFileBytes + 1)) == 0;
       },
       "sie ist größer als jede Kernel-Datei"},
      {"kernel followed by zero bytes",
       [](const std::string& p, const std::string& k) {
         return WriteAll(p, k) && ::truncate(p.c_str(), static_cast<off_t>(kMaxKernelFileBytes)) == 0;
       },
       "ihr Inhalt ist beschädigt"},
  };
  const char* const boards[] = {"Karte 0 (vexaPCI/16/20)", "Karte 1 (ZENTRIX/PCI)"};
  for (const auto& damage : damages) {
    for (const bool reset : {false, true}) {
      SCOPED_TRACE(std::string(damage.name) + (reset ? ", -RESET" : ""));
      for (size_t b = 0; b < 2; ++b) {
        Remove(files[b]);
        ASSERT_TRUE(damage.make(files[b], intact[b]));
      }
      ResetBoardLayer();
      ResetWindowUnits();
      notices.Clear();
      trace.Clear();
      {
        // Boards fresh from the factory: no kernel runs.
        sim::SimBus bus({Profile("standard"), Profile("zentrix")});
        platform::ScopedDeviceBus useBus(&bus);
        PauseCountingClock start;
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
        EXPECT_NE(text.find(damage.why), std::string::npos) << text;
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
