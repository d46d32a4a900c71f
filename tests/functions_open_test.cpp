// The library's front door on simulated boards: open with and without a
// running kernel, the failing bring-ups, reference counting, the board
// queries and the registry settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/BoardFixture.h"
#include "board/SETTINGS.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/DSPFunctions.h"
#include "platform/LoadingWindow.h"
#include "platform/Registry.h"
#include "platform/UserNotice.h"

namespace {

namespace fs = std::filesystem;

// Fixture whose registry file and substitute kernel files live in one temporary directory, named
// after the process id so that test programs running side by side don't share it. Unless a
// subclass passes other profiles, there is a single board, at index 0.
class OpenBoardTest : public BoardFixture {
 protected:
  explicit OpenBoardTest(const std::vector<sim::BoardProfile>& profiles = {Profile("standard")})
      : BoardFixture(profiles),
        dir(fs::temp_directory_path() / ("kx4-open-" + std::to_string(::getpid()))),
        registry((dir / "KX4PCI.reg").string()) {
    fs::create_directories(dir);
  }
  // The body runs before the members are destroyed, so the directory goes while the registry
  // redirection is still in place.
  ~OpenBoardTest() override { fs::remove_all(dir); }
  // KernelDirectory is global and some tests change it, so it is set again before each test.
  void SetUp() override {
    BoardFixture::SetUp();
    ResetRealtimeFunctionLists();
    KernelDirectory = std::string(KX4_SOURCE_DATA_DIR) + "/";
  }
  // An empty map gives a directory without any kernel file; an empty text gives a file of length
  // zero. Each stream is a temporary, so its file is closed before the next one is written.
  void UseKernelDirectory(const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) std::ofstream(dir / name, std::ios::binary) << text;
    KernelDirectory = dir.string() + "/";
  }
  // Counts over everything board 0 has logged, not since the last call, so expectations after a
  // second open are running totals.
  int Count(int32_t vector) {
    const auto& taken = Sim().CommandsTaken();
    return static_cast<int>(std::count(taken.begin(), taken.end(), vector));
  }
  void SetRegistryValue(const std::string& name, int32_t value) {
    platform::Registry r;
    ASSERT_TRUE(r.OpenKey(platform::kProgramRegistryKey, true));
    ASSERT_TRUE(r.WriteInteger(name, value));
  }

  // Must stay declared before registry, whose initializer builds its path from dir.
  fs::path dir;
  platform::ScopedRegistryPath registry;
  platform::ScopedUserNoticeRecorder notices;
  platform::ScopedLoadingWindowRecorder windows;
};

TEST_F(OpenBoardTest, BadIndexCreatesNothing) {
  EXPECT_EQ(OpenBoard(-1), 0);
  EXPECT_EQ(OpenBoard(16), 0);
  EXPECT_FALSE(AdapterTable[16]);
  // Index 1 is in range but has no simulated board behind it, so the open fails only after the
  // table entry was made.
  EXPECT_EQ(OpenBoard(1), 0) << "no such board";
  EXPECT_TRUE(AdapterTable[1]) << "the object stays in the table";
  EXPECT_EQ(CloseBoard(3), 0);
}

TEST_F(OpenBoardTest, BringsUpABoardWhoseKernelDoesNotRun) {
  EXPECT_EQ(OpenBoard(0), 1);
  EXPECT_EQ(IsKernelRunning(0), 1);
  EXPECT_EQ(Sim().Program(), sim::DspProgram::Kernel);
  EXPECT_EQ(Sim().ConfigTable().size(), 1024u);
  EXPECT_EQ(BoardSettings[0].ModelCode, 20u) << "extensions detected";
  EXPECT_EQ(GetDriverVersionText(0), "4.1");
}

TEST_F(OpenBoardTest, RunningKernelIsOnlyIdentified) {
  Sim().EnterKernel();
  Sim().SetHctr(0x8000);
  EXPECT_EQ(OpenBoard(0), 1);
  EXPECT_EQ(Count(0x8005), 0) << "no bootstrap";
  EXPECT_EQ(Count(87), 0) << "no download";
  EXPECT_EQ(Count(68), 1);
  EXPECT_EQ(BoardSettings[0].ModelCode, 20u);
}

TEST_F(OpenBoardTest, FurtherOpensOnlyCount) {
  ASSERT_EQ(OpenBoard(0), 1);
  const size_t commands = Sim().CommandsTaken().size();
  BoardSettings[0].ModelCode = 99;
  EXPECT_EQ(OpenBoard(0), 1);
  EXPECT_EQ(Sim().CommandsTaken().size(), commands);
  // Two opens are outstanding: the first close leaves 1, the second 0, and a surplus close stays
  // at 0 instead of going negative.
  EXPECT_EQ(CloseBoard(0), 1);
  EXPECT_EQ(CloseBoard(0), 0);
  EXPECT_EQ(CloseBoard(0), 0);
  // Reopened: settings survive, the kernel is found running.
  EXPECT_EQ(OpenBoard(0), 1);
  // One boot logs this command six times; a second boot would have made it 12, as in
  // ForcedReloadBootsOnTheNextFirstOpen.
  EXPECT_EQ(Count(0x8005), 6) << "booted once only";
}

// A missing file still counts as a successful open, unlike the empty file in the next test, so
// callers have to ask IsKernelRunning as well.
TEST_F(OpenBoardTest, MissingKernelFileLeavesTheBoardOpenAndNotRunning) {
  UseKernelDirectory({});
  EXPECT_EQ(OpenBoard(0), 1);
  EXPECT_TRUE(IsBoardOpen(0));
  EXPECT_EQ(IsKernelRunning(0), 0);
}

TEST_F(OpenBoardTest, EmptyKernelFileClosesTheBoard) {
  UseKernelDirectory({{"KX4KRNL.QPCI", ""}});
  EXPECT_EQ(OpenBoard(0), 0);
  EXPECT_FALSE(IsBoardOpen(0));
}

// A board that does not boot is left out of the list without a message, so
// the trace says in one line, after the reset that ends the open, why.
TEST_F(OpenBoardTest, FailedBootstrapResetsClearsClosesAndSaysWhyInOneLine) {
  const struct {
    const char* Name;
    std::function<void(sim::SimBoard&)> Fault;
    std::string Why;
  } cases[] = {
      {"another holder keeps the lock",
       [](sim::SimBoard& b) {
         b.SetHctr(0x4000);  // a lock bit the open clears...
         b.Fault().HctrStuckMask = 0x4000;  // ...but another holder keeps it
       },
       "its hardware lock was refused (result 00000005)"},
      {"the host port never takes a word",
       [](sim::SimBoard& b) { b.Fault().HstrForceClear = 0x2; },
       "the DSP did not answer its reset (the host port was not ready for a word within 3 s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetBoardLayer();
    // Faults are replaced before the case sets its own; otherwise the stuck lock bit of the first
    // case would also decide the second.
    Sim().Fault() = {};
    c.Fault(Sim());
    trace.Clear();
    EXPECT_EQ(OpenBoard(0), 0);
    EXPECT_FALSE(IsBoardOpen(0));
    EXPECT_EQ(Sim().Hctr() & 0x8000, 0u);
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[ADAPTER0] open failed, the board is closed again: its bootstrap was not written: " + c.Why);
    // The last line gives the reason; the count makes sure that no earlier line reported the same
    // failure.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("open failed") != std::string::npos; }),
              1);
    EXPECT_TRUE(notices.Texts().empty());
  }
  allowViolations = true;
}

class FourModuleBoard : public OpenBoardTest {
 protected:
  FourModuleBoard() : OpenBoardTest({Profile("zentrix")}) {}
};

TEST_F(FourModuleBoard, GetsItsOwnKernelFile) {
  // The standard file is empty on purpose: had the open picked it, it would have failed as in
  // EmptyKernelFileClosesTheBoard, so success shows that the board's own file was loaded.
  UseKernelDirectory({{"KX4ZENTRIX.QPCI", "1\nP 100\n5\n 0\nE 100\n"}, {"KX4KRNL.QPCI", ""}});
  EXPECT_EQ(OpenBoard(0), 1);
  EXPECT_EQ(IsKernelRunning(0), 1);
}

TEST_F(OpenBoardTest, KernelIdentification) {
  EXPECT_EQ(GetKernelIdText(0), "----");
  ASSERT_EQ(OpenBoard(0), 1);
  EXPECT_EQ(GetKernelIdText(0), Sim().Profile().KernelId);
  // The board is still open here, yet a DSP that no longer answers gives the same placeholder as a
  // closed board.
  Sim().Fault().StopAfterWords = 0;
  EXPECT_EQ(GetKernelIdText(0), "----");
}

TEST_F(OpenBoardTest, ForcedReloadBootsOnTheNextFirstOpen) {
  EXPECT_EQ(ForceKernelReload(0), 1);
  ASSERT_EQ(OpenBoard(0), 1);
  // On an open board the call marks the kernel as not running but does not boot; the boot waits
  // for the first open after the close.
  EXPECT_EQ(ForceKernelReload(0), 0);
  EXPECT_EQ(IsKernelRunning(0), 0);
  EXPECT_EQ(CloseBoard(0), 0);
  EXPECT_EQ(OpenBoard(0), 1);
  // Two boots of six commands each, one per first open.
  EXPECT_EQ(Count(0x8005), 12);
  EXPECT_EQ(IsKernelRunning(0), 1);
}

TEST_F(OpenBoardTest, RegistrySettings) {
  EXPECT_EQ(ReadMaxADBufferSize(), 32768);
  EXPECT_FALSE(ReadUseSWADTeil(0));
  SetRegistryValue("MaxADBufferSize", -5);
  // Negative values are raised to 1, while a stored 0 is passed through as 0.
  EXPECT_EQ(ReadMaxADBufferSize(), 1);
  SetRegistryValue("MaxADBufferSize", 0);
  EXPECT_EQ(ReadMaxADBufferSize(), 0);
  SetRegistryValue("UseSWADTeil", 2);
  // The setting is not a plain nonzero test: 2 reads as off, 1 as on.
  EXPECT_FALSE(ReadUseSWADTeil(0));
  SetRegistryValue("UseSWADTeil", 1);
  EXPECT_TRUE(ReadUseSWADTeil(0));
}

TEST_F(OpenBoardTest, LibraryStartUp) {
  InitLibrary("");
  // SetUp pointed KernelDirectory at the source data, so a match here shows that InitLibrary
  // replaced it.
  EXPECT_EQ(KernelDirectory, GetProgramDirectory());
  EXPECT_FALSE(KernelDirectory.empty());
  EXPECT_EQ(KernelDirectory.back(), '/');
  for (const auto& list : RealtimeFunctionLists) {
    // Asserted, not expected, because the next line dereferences the entry.
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 0);
  }
}

}  // namespace
