// A board from reset to a running kernel on the simulated board: bootstrap,
// the information block in flash, both kernel download protocols, extension
// detection.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/BoardFixture.h"
#include "tests/support/ChildProcess.h"
#include "checks/KernelFileDamage.h"
#include "tests/support/OrdinaryFileRights.h"
#include "tests/support/RealBoardBus.h"
#include "board/FlashCache.h"
#include "board/SETTINGS.h"
#include "bringup/BootLoader.h"
#include "bringup/DSPFunctions_Level1.h"
#include "bringup/KernelFile.h"
#include "platform/Files.h"
#include "platform/LoadingWindow.h"
#include "platform/Registry.h"
#include "platform/UserNotice.h"
#include "sim/SimFlash.h"
#include "sim/SimProfiles.h"

namespace {

namespace fs = std::filesystem;

// Takes a simulated board from reset to a running kernel and checks what the loaders return, trace
// and show. The usual order is open, boot, read the flash block, download a kernel file, then send
// kernel commands; Booted covers the first two steps. The fixture adds a directory named after the
// process id, a registry file in it and recorders for notices and loading windows. Faults and
// delays are switched on in Sim(). Adapters, settings and caches are global tables indexed by
// board, so several loops over cases reset them or build a new board for a case.
class BringUpTest : public BoardFixture {
 protected:
  explicit BringUpTest(const std::vector<sim::BoardProfile>& profiles = {Profile("standard")})
      : BoardFixture(profiles),
        dir(fs::temp_directory_path() / ("kx4-bringup-" + std::to_string(::getpid()))),
        registry((dir / "KX4PCI.reg").string()) {
    fs::create_directories(dir);
  }
  ~BringUpTest() override { fs::remove_all(dir); }

  std::string WriteFile(const std::string& name, const std::string& text) {
    const fs::path path = dir / name;
    fs::create_directories(path.parent_path());
    // Binary mode keeps the line ends as given. The temporary stream is closed at the end of its
    // statement, so the file is complete when the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // Open, bootstrap written: the DSP runs the bootstrap program.
  TDSP56301_PCIAdapter& Booted() {
    TDSP56301_PCIAdapter& a = OpenAdapter(0);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT; after
    // a failed boot the test runs on.
    EXPECT_TRUE(BootDSP(0));
    EXPECT_EQ(Sim().Program(), sim::DspProgram::Bootstrap);
    return a;
  }
  int Count(int32_t vector) {
    const auto& taken = Sim().CommandsTaken();
    return static_cast<int>(std::count(taken.begin(), taken.end(), vector));
  }

  // Must stay before registry: members are initialised in declaration order, and the registry path
  // is built from dir.
  fs::path dir;
  platform::ScopedRegistryPath registry;
  platform::ScopedUserNoticeRecorder notices;
  platform::ScopedLoadingWindowRecorder windows;
};

// --- every profile, reset to kernel ----------------------------------------------------

class EveryProfile : public BringUpTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The parameter is already set when the fixture is constructed, so GetParam may choose the board
  // here.
  EveryProfile() : BringUpTest({Profile(GetParam())}) {}
};

TEST_P(EveryProfile, ComesUpFromResetToARunningKernel) {
  TDSP56301_PCIAdapter& a = Booted();
  platform::Sleep(500);
  TBoardInfo info;
  ReadBoardInfo(0, info);
  // The kernel file depends on the model name found in the flash block, so the block is read
  // before the download.
  const std::string file = info.ModelName == "ZENTRIX/PCI" ? "KX4ZENTRIX.QPCI" : "KX4KRNL.QPCI";
  const int32_t words = LoadKernelAndConfigure(0, KX4_SOURCE_DATA_DIR, file);
  EXPECT_GT(words, 0);
  EXPECT_NE(words, kNotPossible);
  EXPECT_EQ(Sim().Program(), sim::DspProgram::Kernel);
  EXPECT_TRUE(a.IsKernelLoaded());
  EXPECT_EQ(Sim().MemoryMap().size(), 6u);
  EXPECT_EQ(Sim().ConfigTable().size(), 1024u);
  EXPECT_EQ(DetectBoardExtensions(0), 0);
  // The model code is the low seven bits of register 0: 0x0001AA gives 0x2A, which is 42.
  EXPECT_EQ(static_cast<int32_t>(BoardSettings[0].ModelCode), Sim().Profile().Register0 & 0x7F);
  EXPECT_TRUE(notices.Notices().empty());
  EXPECT_TRUE(windows.Last().Destroyed);
}

INSTANTIATE_TEST_SUITE_P(Profiles, EveryProfile,
                         ::testing::Values("standard", "velta8", "rqcount", "zentrix", "newgen"));

// --- bootstrap ------------------------------------------------------------------------

TEST_F(BringUpTest, BootstrapNeedsAnOpenBoardAndAFreeLock) {
  EXPECT_FALSE(BootDSP(0));
  EXPECT_FALSE(DownloadBootLoader(0, BootLoaderImage.data(), 264));
  OpenAdapter(0);
  // Bit 0x4000 of HCTR is the lock. Held by someone else, it makes the boot give up before it
  // changes anything: the DSP stays in its boot ROM.
  Sim().SetHctr(Sim().Hctr() | 0x4000);  // another holder
  EXPECT_FALSE(BootDSP(0));
  EXPECT_EQ(Sim().Program(), sim::DspProgram::BootRom);
}

// Only the built-in bootstrap answers no kernel command: after a caller's own
// program the kernel's commands go to the board again.
TEST_F(BringUpTest, ACallersOwnProgramGetsTheKernelsCommands) {
  TDSP56301_PCIAdapter& a = Booted();
  EXPECT_TRUE(a.KernelMissing());
  const int32_t program[] = {1, 0x100, 0x0C0000};
  EXPECT_TRUE(DownloadBootLoader(0, program, 3));
  EXPECT_FALSE(a.KernelMissing());
  EXPECT_FALSE(a.WaitsForMissingKernel(66));
  EXPECT_TRUE(BootDSP(0));
  EXPECT_TRUE(a.KernelMissing());
}

TEST_F(BringUpTest, EmptyImageStillResetsTwiceAndSetsTheFormats) {
  OpenAdapter(0);
  EXPECT_TRUE(DownloadBootLoader(0, nullptr, 0));
  // Command 0x8005 is taken three times per reset, even with no word to send and a null pointer.
  EXPECT_EQ(Count(0x8005), 6);
  // The mask covers bits 8, 9, 11 and 12; 0x1200 means that 9 and 12 are set and the other two are
  // clear.
  EXPECT_EQ(Sim().Hctr() & 0x1B00, 0x1200u);
  EXPECT_EQ(Sim().Hctr() & 0x4000, 0u) << "lock released";
}

TEST_F(BringUpTest, ATimedOutWordIsWrittenAgainNotSkipped) {
  OpenAdapter(0);
  // The boot ROM takes each word 4 s late: the seventh word times out once.
  Sim().Time().WordDelayMicros = 4'000'000;
  EXPECT_TRUE(BootDSP(0));
  Sim().Time().WordDelayMicros = 0;
  Sim().read(0x14);  // lets it take the last words
  // The simulated boot ROM recognises the image by a hash over its 264 words, so a word left out
  // or stored twice would keep the bootstrap from starting.
  EXPECT_EQ(Sim().Program(), sim::DspProgram::Bootstrap);
}

TEST_F(BringUpTest, ADspThatCannotBeResetFailsTheBootInBoundedTime) {
  OpenWithKernel(0);
  // The kernel never takes the reset and takes no word: the host port fills.
  Sim().Fault().NeverTakesCommand = true;
  const uint64_t start = Now();
  EXPECT_FALSE(BootDSP(0));
  // Six reset commands of 3 s make 18 s of the 60 s; the rest is room for the tries of the stuck
  // word.
  EXPECT_LT(Now() - start, 60'000'000u) << "resets of 3 s per command, five tries of the stuck word";
  EXPECT_EQ(Sim().Hctr() & 0x4000, 0u);
  allowViolations = true;  // resets written over the pending one
}

// --- board information ----------------------------------------------------------------

TEST_F(BringUpTest, InformationBlockCrossesOncePerDeviceOpen) {
  TDSP56301_PCIAdapter& a = Booted();
  TBoardInfo first, second;
  ReadBoardInfo(0, first);
  ReadBoardInfo(0, second);
  EXPECT_EQ(first.ModelName, "vexaPCI/16/20");
  EXPECT_EQ(first, second);
  EXPECT_EQ(Count(68), 1);
  // Now two opens are counted. The first Close below takes one back, the second closes the device
  // and with it ends the cached block, so the next read sends command 68 again.
  a.Open(0);  // one more reference: the cache stays
  ReadBoardInfo(0, second);
  EXPECT_EQ(Count(68), 1);
  a.Close();
  a.Close();
  a.Open(0);
  ReadBoardInfo(0, second);
  EXPECT_EQ(Count(68), 2);
}

TEST_F(BringUpTest, UnreadableBlockGivesTheDefaultsAndLeavesTheFlags) {
  TBoardInfo info;
  ReadBoardInfo(0, info);
  EXPECT_EQ(info.ModelName, "Uninstalled Device");
  EXPECT_EQ(info.Manufacturer, "Quorvane GmbH");
  EXPECT_EQ(info.Distributor, "Quorvane GmbH");
  EXPECT_EQ(info.ADCount, 64);
  EXPECT_EQ(info.CounterCountB, 16);
  Booted();
  // 7 is neither 0 nor 1, so a read that stored a flag in spite of the failure would show.
  BoardSettings[0].EOCDelaySupport = 7;
  Sim().Fault().FlashReadFails = true;
  ReadBoardInfo(0, info);
  EXPECT_EQ(info.ModelName, "Uninstalled Device");
  EXPECT_EQ(BoardSettings[0].EOCDelaySupport, 7);
}

TEST_F(BringUpTest, BoardFlagsFollowTheIdentityAndTheBlock) {
  // Only the row with A/D type 1 gets EOCDelaySupport 0, and only the row with hardware id 194
  // gets TwoSlot 1. The two rows for model 44 differ in the descriptor and the type, and
  // KeepSetupCommands goes from 0 to 1 with them.
  struct Case {
    uint32_t modelCode, hardwareId;
    uint32_t descriptorA0;
    uint8_t adType;
    uint8_t emulate, keep, twoSlot, eoc;
  } cases[] = {
      {20, 1, 0x20000, 2, 0, 1, 0, 1},
      {28, 1, 0x20000, 1, 1, 1, 0, 0},
      {44, 1, 0x10000, 0, 1, 0, 0, 1},
      {44, 1, 0x10001, 3, 1, 1, 0, 1},
      {60, 194, 0x20000, 2, 0, 1, 1, 1},
  };
  Booted();
  for (const auto& c : cases) {
    sim::FlashProfile flash = sim::TypicalFlashProfile();
    flash.DescriptorA.Numbers[0] = c.descriptorA0;
    flash.AD.Type = c.adType;
    const auto block = sim::BuildBoardInfoBlock(flash);
    std::copy(block.begin(), block.end(), Sim().Flash().begin() + 0x1000);
    // Without this, the second row would be judged by the first row's block. The defaults then
    // clear the flags of the row before; the two codes come after them because the defaults would
    // overwrite ModelCode with 0 and HardwareId with 1.
    FlashCaches[0].Valid = 0;
    SetBoardSettingsDefaults(0);
    BoardSettings[0].ModelCode = c.modelCode;
    BoardSettings[0].HardwareId = c.hardwareId;
    TBoardInfo info;
    ReadBoardInfo(0, info);
    EXPECT_EQ(BoardSettings[0].EmulateCommands, c.emulate) << c.modelCode;
    EXPECT_EQ(BoardSettings[0].KeepSetupCommands, c.keep) << c.modelCode;
    EXPECT_EQ(BoardSettings[0].TwoSlot, c.twoSlot) << c.modelCode;
    EXPECT_EQ(BoardSettings[0].EOCDelaySupport, c.eoc) << c.modelCode;
    if (c.hardwareId == 194) {
      EXPECT_EQ(info.HardwareExtensions[2], 0x04);
    }
  }
}

TEST_F(BringUpTest, FixedSerialAnywhereInTheSerialTextGivesTheFixedModel) {
  sim::FlashProfile flash = sim::TypicalFlashProfile();
  flash.SerialText = "X2011-W31-5130-1-07";
  const auto block = sim::BuildBoardInfoBlock(flash);
  Booted();
  // The block must be in flash before the first ReadBoardInfo, which would otherwise cache the old
  // one.
  std::copy(block.begin(), block.end(), Sim().Flash().begin() + 0x1000);
  TBoardInfo info;
  ReadBoardInfo(0, info);
  EXPECT_EQ(info.ModelName, "vexaPCI/16/20/B");
}

TEST_F(BringUpTest, FlashByteReachesTheBoardAndTheCachedBlock) {
  TDSP56301_PCIAdapter& a = OpenWithKernel(0);
  TBoardInfo before;
  // Reading first fills the cache, so the second read shows whether the write updates it as well.
  ReadBoardInfo(0, before);
  // Offsets count from the information block at flash address 0x1000, so this byte lands at
  // 0x1E91.
  const int32_t offset = 0xE91;  // low byte of the first A/D trim
  EXPECT_EQ(WriteFlashByte(0, offset, 0x33), 0);
  EXPECT_EQ(Sim().Flash()[0x1000 + offset], 0x33);
  EXPECT_EQ(Sim().Hctr() & 0x4000, 0u);
  TBoardInfo after;
  ReadBoardInfo(0, after);
  EXPECT_EQ(after.ADPotentiometers[0][0] & 0xFF, 0x33) << "the cache of this open shows the stored byte";
  after.ADPotentiometers[0][0] = before.ADPotentiometers[0][0];
  EXPECT_EQ(after, before) << "and nothing else changed";
  a.Close();
  // The reopened device starts without a cached block, so the value checked next comes from flash.
  a.Open(0);
  ReadBoardInfo(0, after);
  EXPECT_EQ(after.ADPotentiometers[0][0] & 0xFF, 0x33);
}

TEST_F(BringUpTest, FlashByteWithoutAnswerFailsInBoundedTimeWithTheLockFree) {
  // No board is open yet, which gives -1. Further down, -99 covers both a DSP that stays silent
  // and a lock that is taken.
  EXPECT_EQ(WriteFlashByte(0, 0, 0), -1);
  OpenWithKernel(0);
  Sim().Fault().FlashWriteNeverAnswered = true;
  const uint64_t start = Now();
  EXPECT_EQ(WriteFlashByte(0, 0xE91, 1), -99);
  EXPECT_LT(Now() - start, 7'000'000u);
  EXPECT_EQ(Sim().Hctr() & 0x4000, 0u);
  Sim().SetHctr(Sim().Hctr() | 0x4000);
  EXPECT_EQ(WriteFlashByte(0, 0xE91, 1), -99) << "lock refused";
}

// --- extension detection --------------------------------------------------------------

TEST_F(BringUpTest, ExtensionDetectionReadsTheIdentityRegisters) {
  // In the first row 0x00C22C gives model 0x2C = 44 and hardware id 0xC2 = 194, and this is the
  // one row with a clock of 50000000. Register 11 holds the firmware version with its bytes
  // reversed: 0x021001 becomes 0x011002. For 0x800001 the sign-extended upper byte is dropped,
  // which leaves 0x010080.
  struct Case {
    int32_t reg0, reg11;
    uint32_t model, hardwareId, boardClass, clock, firmware;
  } cases[] = {
      {0x00C22C, 0x021001, 44, 194, 2, 50000000, 0x011002},
      {0x0001AA, 0x800001, 42, 1, 1, 40000000, 0x010080},
      {0x00013A, 0x000000, 58, 1, 3, 40000000, 0},
      {0x00012B, 0x000000, 43, 1, 0, 40000000, 0},
  };
  OpenWithKernel(0);
  for (const auto& c : cases) {
    SetBoardSettingsDefaults(0);
    Sim().SetRegister(0, c.reg0);
    Sim().SetRegister(11, c.reg11);
    // With bit 23 set the register arrives sign-extended, and the trace prints it as FF800000.
    Sim().SetRegister(9, 0x800000);
    trace.Clear();
    EXPECT_EQ(DetectBoardExtensions(0), 0);
    const TBoardSettings& s = BoardSettings[0];
    EXPECT_EQ(s.ModelCode, c.model);
    EXPECT_EQ(s.HardwareId, c.hardwareId);
    EXPECT_EQ(s.BoardClass, c.boardClass);
    EXPECT_EQ(s.BoardClock, c.clock);
    EXPECT_EQ(s.FirmwareVersion, c.firmware);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"[ADAPTER0] analog extension: FF800000",
                                                 "[ADAPTER0] digital extension: 000000"}));
  }
}

TEST_F(BringUpTest, FailedRegisterReadKeepsWhatWasAlreadyStored) {
  OpenWithKernel(0);
  Sim().SetRegister(0, 0x00C22C);
  Sim().Fault().StopAfterWords = 1;  // register 0 answers, register 9 not
  EXPECT_EQ(DetectBoardExtensions(0), 6);
  EXPECT_EQ(BoardSettings[0].ModelCode, 44u);
  // With answers from the other registers this identity gives class 2 and 50000000, as in the
  // first row of the table above. Both are derived after register 9 is read, so a failed read
  // leaves the record partly new: the model code is stored, class and clock are still the
  // defaults.
  EXPECT_EQ(BoardSettings[0].BoardClass, 0) << "not recomputed";
  EXPECT_EQ(BoardSettings[0].BoardClock, 40000000u);
  EXPECT_EQ(DetectBoardExtensions(1), 6);
}

// --- block protocol -------------------------------------------------------------------

// A standard board of its own, opened and booted, for a table case that
// must not see what the case before it left on the board.
struct FreshBootedBoard {
  // Bus, Use and Booted are initialised before this body although they are declared below it, so
  // Open already meets the new bus. BootDSP runs only if Open gave 0.
  FreshBootedBoard() {
    AdapterTable[0] = std::make_unique<TDSP56301_PCIAdapter>();
    SetBoardSettingsDefaults(0);
    Booted = AdapterTable[0]->Open(0) == 0 && BootDSP(0);
  }
  sim::SimBus Bus{{*sim::FindProfile("standard")}};
  platform::ScopedDeviceBus Use{&Bus};
  bool Booted = false;
};

TEST_F(BringUpTest, BlockProtocolReadsFilesAsTheBoardNeedsThem) {
  // Counts and addresses are hexadecimal. The result is the sum of the announced counts, not of
  // the words delivered: a block for address 0 is skipped and still counts (1 + 2 = 3), and so
  // does a block cut short by an empty line, which is not sent (3 + 1 = 4). An empty file gives 0
  // without a running kernel, so 0 must not be taken for success. The start block is not among the
  // blocks counted.
  struct Case {
    const char* name;
    const char* text;
    int32_t result;
    int blocks;  // data blocks the DSP took
    bool running;
  } cases[] = {
      {"plain", "2\nP 100\n1\n2\n 0\nE 100\n", 2, 1, true},
      {"lower case, skipped address 0", "1\nP 0\n5\n 2\np 1a0\n1\n2\n 0\ne 100\n", 3, 1, true},
      {"blank data line repeats", "2\nX 10\n7\n7 7\n 0\nE 100\n", 2, 1, true},
      {"cut short, next line read as count", "3\nY 20\n1\n\n1\nP 30\n4\n 0\nE 100\n", 4, 1, true},
      {"empty count line", "1\nP 100\n1\n\n 0\nE 100\n", kNotPossible, 1, false},
      {"count does not convert", "1Z\nP 100\n1\n", kNotPossible, 0, false},
      {"unknown letter", "1\nQ 100\n1\n 0\nE 100\n", kNotPossible, 0, false},
      {"empty file", "", 0, 0, false},
      // The kernel never started: nothing may report it running.
      {"no start block", "1\nP 100\n1\n", kNotPossible, 1, false},
      {"cut in the middle of a block", "1\nP 100\n1\n 0\nE 100\n2\nP 100\n1\n", kNotPossible, 1, false},
      {"start block's data does not convert", "1\nP 100\n1\n 0\nE 100\nZZ\n", kNotPossible, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetBoardLayer();
    FreshBootedBoard fresh;
    ASSERT_TRUE(fresh.Booted);
    const std::string file = WriteFile("case.qpci", c.text);
    EXPECT_EQ(LoadKernelFile("Karte 0 wird geladen", 0, file), c.result);
    EXPECT_EQ(fresh.Bus.Board(0).KernelBlocksLoaded(), c.blocks);
    EXPECT_EQ(AdapterTable[0]->IsKernelLoaded(), c.running);
    // Reset while fresh still exists: the adapter in AdapterTable[0] was opened on fresh.Bus,
    // which ends with this pass.
    ResetBoardLayer();
  }
}

TEST_F(BringUpTest, RefusedBlockIsSentOnceMore) {
  Booted();
  const std::string file = WriteFile("k.qpci", "2\nP 100\n1\n2\n 0\nE 100\n");
  // 1 spoils a single checksum answer; -1, in the next test, spoils them without end. The block
  // goes out twice, yet the result counts its two words once.
  Sim().Fault().WrongChecksums = 1;
  EXPECT_EQ(LoadKernelFile("c", 0, file), 2);
  EXPECT_EQ(Sim().KernelBlocksLoaded(), 2);
  EXPECT_EQ(Sim().Program(), sim::DspProgram::Kernel);
}

TEST_F(BringUpTest, BlockRefusedTwiceFailsTheDownload) {
  TDSP56301_PCIAdapter& a = Booted();
  // Set beforehand, so the check below shows that the failed download clears the flag.
  a.SetKernelLoadedFlag();
  const std::string file = WriteFile("k.qpci", "2\nP 100\n1\n2\n 0\nE 100\n");
  Sim().Fault().WrongChecksums = -1;
  EXPECT_EQ(LoadKernelFile("c", 0, file), kNotPossible);
  EXPECT_FALSE(a.IsKernelLoaded());
  EXPECT_EQ(Sim().Program(), sim::DspProgram::Bootstrap);
  EXPECT_TRUE(windows.Last().Closed);
}

TEST_F(BringUpTest, MissingFileShowsTheMessage) {
  Booted();
  const std::string path = (dir / "none.qpci").string();
  EXPECT_EQ(LoadKernelFile("c", 0, path), kNotPossible);
  EXPECT_EQ(notices.Texts(), std::vector<std::string>{"Fehler: Datei " + path + " nicht gefunden"});
  EXPECT_EQ(LoadKernelFromDir(0, dir.string(), "none.qpci"), kNotPossible);
  EXPECT_EQ(notices.Texts().size(), 1u) << "looked for first: no second message";
  EXPECT_EQ(LoadKernelFromDir(1, dir.string(), "none.qpci"), kNotPossible) << "board not open";
}

TEST_F(BringUpTest, KernelFileIsFoundInTheParentDirectory) {
  Booted();
  WriteFile("k.qpci", "1\nP 100\n1\n 0\nE 100\n");
  fs::create_directories(dir / "sub");
  // sub holds no such file, so the loader goes on to the directory above it.
  EXPECT_EQ(LoadKernelFromDir(0, (dir / "sub").string(), "k.qpci"), 1);
  EXPECT_EQ(windows.Last().StatusText, "Karte 0 wird geladen");
}

TEST_F(BringUpTest, ProgressCountsAnnouncedWordsPerThousandthOfTheFile) {
  Booted();
  // 3000 bytes: divisor 3; the file announces 0x60 = 96 words.
  std::string rest = "\n";
  for (int i = 0; i < 96; ++i) rest += "000001\n";
  rest += " 0\nE 100\n";
  const std::string head = "60\nP 100";
  // The blanks after the address are ignored and bring the file to exactly 3000 bytes: 8 + 2310 +
  // 682. So 3000 / 1000 gives the divisor 3, and 96 / 3 gives the progress 32.
  const std::string text = head + std::string(3000 - head.size() - rest.size(), ' ') + rest;
  EXPECT_EQ(LoadKernelFile("c", 0, WriteFile("k.qpci", text)), 96);
  EXPECT_EQ(windows.Last().Progress, 32);
  EXPECT_EQ(Sim().Program(), sim::DspProgram::Kernel);
}

// A download that brings no kernel up says in the trace which file it read
// and what is wrong with it, and marks the board so that the commands for
// the kernel that follow do not wait for it; one that started the kernel
// leaves no mark, however it ended.
TEST_F(BringUpTest, AFailedDownloadNamesItsFileAndWhyAndMarksTheBoard) {
  // Lines count from 1, and a file that ends inside a block is reported with the line of that
  // block's count. A count of hexadecimal 10000 is 65536 and too large; FFFD, 65533, still loads.
  // An empty line ends the start block, so the kernel already runs when ZZ is read as the next
  // count: the download fails, yet no mark is set. Directly after the address, ZZ would belong to
  // the start block and keep the kernel from starting.
  struct Case {
    const char* name;
    const char* text;
    bool legacy;
    const char* why;  // nullptr: the download succeeded
    bool started;
  } cases[] = {
      {"whole", "1\nP 100\n1\n 0\nE 100\n", false, nullptr, true},
      {"cut inside a block", "2\nP 100\n1\n", false, "the file ends inside the block at line 1 (cut short)", false},
      {"cut after a count", "1\nP 100\n1\n 2\n", false, "the file ends inside the block at line 4 (cut short)", false},
      {"no start block", "1\nP 100\n1\n", false, "the file ends without a start block", false},
      {"count", "1\nP 100\n1\n\n 0\nE 100\n", false, "line 4 is not a block count", false},
      {"letter", "1\nQ 100\n1\n 0\nE 100\n", false, "line 2 is not a memory letter with a load address", false},
      {"too large", "10000\nP 100\n", false, "the block at line 1 is larger than the loader takes", false},
      {"empty", "", false, "the file is empty", false},
      {"malformed after the start", "1\nP 100\n1\n 0\nE 100\n\nZZ\n", false, "line 7 is not a block count", true},
      {"word protocol, cut", "2\nP 100\n1\n", true, "the file ends inside the block at line 1 (cut short)", false},
      {"word protocol, count", "1\nP 100\n1\n\n 0\nE 100\n", true, "line 4 is not a block count", false},
      {"word protocol, no start block", "1\nP 100\n1\n", true, "the file ends without a start block", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetBoardLayer();
    FreshBootedBoard fresh;
    ASSERT_TRUE(fresh.Booted);
    const std::string file = WriteFile("case.qpci", c.text);
    trace.Clear();
    if (c.legacy) {
      LoadKernelFromDirLegacy(0, dir.string(), "case.qpci");
    } else {
      LoadKernelFile("Karte 0 wird geladen", 0, file);
    }
    const std::string head = "[ADAPTER0] kernel file " + file + ": download failed: ";
    EXPECT_EQ(trace.Count(head), c.why != nullptr ? 1u : 0u) << ::testing::PrintToString(Lines());
    if (c.why != nullptr) {
      EXPECT_TRUE(trace.Contains(head + c.why)) << ::testing::PrintToString(Lines());
    }
    EXPECT_EQ(AdapterTable[0]->KernelMissing(), !c.started);
    EXPECT_EQ(fresh.Bus.Board(0).Program() == sim::DspProgram::Kernel, c.started);
    ResetBoardLayer();
  }

  // The block the DSP refused, with the answer it gave; a file that is not there.
  TDSP56301_PCIAdapter& a = Booted();
  const std::string file = WriteFile("k.qpci", "1\nP 100\n1\n2\nP 200\n1\n2\n 0\nE 100\n");
  Sim().Fault().WrongChecksums = -1;
  LoadKernelFile("c", 0, file);
  // The sim's wrong answer is the checksum with 5A5A5A laid over it.
  EXPECT_TRUE(trace.Contains("[ADAPTER0] kernel file " + file +
                             ": download failed: the block at line 1 was refused twice: checksum answer 5A5A5B, "
                             "the block's is 000001"))
      << ::testing::PrintToString(Lines());
  EXPECT_TRUE(a.KernelMissing());
  Sim().Fault().WrongChecksums = 0;
  LoadKernelFile("c", 0, WriteFile("k.qpci", "1\nP 100\n1\n 0\nE 100\n"));
  EXPECT_FALSE(a.KernelMissing()) << "the kernel started";
  EXPECT_TRUE(BootDSP(0));
  EXPECT_TRUE(a.KernelMissing()) << "the boot ended the kernel";
  LoadKernelFromDir(0, dir.string(), "none.qpci");
  EXPECT_TRUE(trace.Contains("[ADAPTER0] kernel file " + (dir / "none.qpci").string() +
                             ": download failed: found neither there nor in the directory above"));
  EXPECT_TRUE(a.KernelMissing());
  // Booted opened the device once, so this Close really closes it, and opening it again drops the
  // mark.
  a.Close();
  ASSERT_EQ(a.Open(0), 0);
  EXPECT_FALSE(a.KernelMissing()) << "closed, the board may have been brought up elsewhere";
}

// While the board carries the mark, a command that only a kernel answers
// gives at once what its time limit gives (result, answer buffer, trace),
// and reaches no board; the bootstrap's own commands still go to the board.
TEST_F(BringUpTest, AfterAFailedDownloadKernelCommandsFailAtOnceAsTheirLimitWouldEndThem) {
  // Result, Words and Trace must be the same with and without the mark; Micros and CommandsTaken
  // tell that the marked board neither waited nor was sent a command.
  struct Outcome {
    int32_t Result;
    std::vector<int32_t> Words;
    std::vector<std::string> Trace;
    uint64_t Micros;
    size_t CommandsTaken;
  };
  using Command = std::function<int32_t(TDSP56301_PCIAdapter&, std::vector<int32_t>&)>;
  // The commands write into a buffer of five words. Where a count goes in and comes back, it is
  // stored in the last word, so that a changed count is compared as well.
  const struct {
    const char* name;
    Command run;
  } commands[] = {
      {"register read (C0)",
       [](TDSP56301_PCIAdapter& a, std::vector<int32_t>& w) { return a.C0(66, -1, &w[1], 1, &w[0], 1); }},
      {"configuration table (C0, 1024 words out)",
       [](TDSP56301_PCIAdapter& a, std::vector<int32_t>& w) {
         std::vector<int32_t> table(1024, 5);
         return a.C0(115, 13, table.data(), 1024, &w[0], 1);
       }},
      {"kernel id (C1)",
       [](TDSP56301_PCIAdapter& a, std::vector<int32_t>& w) {
         int32_t count = 4;
         const int32_t r = a.C1(115, 3, nullptr, 0, w.data(), count);
         w.back() = count;
         return r;
       }},
      {"block data (C2)",
       [](TDSP56301_PCIAdapter& a, std::vector<int32_t>& w) {
         int32_t count = 4, scans = 1;
         const int32_t r = a.C2(81, -1, &scans, 1, w.data(), count);
         w.back() = count;
         return r;
       }},
      {"flash byte", [](TDSP56301_PCIAdapter&, std::vector<int32_t>&) { return WriteFlashByte(0, 0xE91, 7); }},
  };
  const auto run = [&](const Command& command, bool marked) {
    ResetBoardLayer();
    FreshBootedBoard fresh;
    EXPECT_TRUE(fresh.Booted);
    TDSP56301_PCIAdapter& a = *AdapterTable[0];
    // Set explicitly for both runs, because the boot itself leaves the mark on the board.
    a.SetKernelMissing(marked);
    // Taken after the boot, so the difference holds the commands of this call alone.
    const size_t taken = fresh.Bus.Board(0).CommandsTaken().size();
    // -7 fills the places for answers, so a word written in one run and not in the other shows; 11
    // is the argument of the register read.
    std::vector<int32_t> words = {-7, 11, -7, -7, -7};
    trace.Clear();
    const uint64_t start = Now();
    const int32_t result = command(a, words);
    Outcome o{result, words, Lines(), Now() - start, fresh.Bus.Board(0).CommandsTaken().size() - taken};
    ResetBoardLayer();
    return o;
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.name);
    // The board still runs the bootstrap, which does not answer these commands, so the run without
    // the mark waits out its limit.
    const Outcome waited = run(c.run, false);
    const Outcome marked = run(c.run, true);
    EXPECT_GE(waited.Micros, 2'000'000u) << "the limit ran out";
    EXPECT_NE(waited.Result, 0);
    EXPECT_EQ(marked.Result, waited.Result);
    EXPECT_EQ(marked.Words, waited.Words);
    EXPECT_EQ(marked.Trace, waited.Trace);
    EXPECT_LT(marked.Micros, 20'000u);
    EXPECT_EQ(marked.CommandsTaken, 0u);
  }

  // The flash read and a kernel block are the bootstrap's: answered as ever.
  TDSP56301_PCIAdapter& a = Booted();
  a.SetKernelMissing(true);
  TBoardInfo info;
  ReadBoardInfo(0, info);
  EXPECT_EQ(info.ModelName, "vexaPCI/16/20");
  EXPECT_EQ(LoadKernelFile("c", 0, WriteFile("k.qpci", "1\nP 100\n1\n 0\nE 100\n")), 1);
  EXPECT_EQ(Sim().Program(), sim::DspProgram::Kernel);
  EXPECT_FALSE(a.KernelMissing());
  int32_t value = 0;
  EXPECT_EQ(a.ReadRegister(9, value), 0) << "the kernel runs: its commands go to it";
}

// A board whose kernel runs and that is not booted keeps its kernel's
// commands whatever file a download fails on: nothing but a boot says that
// no kernel runs. A board never opened, or an index outside the table, gets
// the loaders' failures without a board object.
TEST_F(BringUpTest, AFailedDownloadWithoutABootLeavesARunningKernelReachable) {
  const std::string cut = WriteFile("cut.qpci", "2\nP 100\n1\n");
  const std::string missing = (dir / "none.qpci").string();
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "word protocol" : "block protocol");
    ResetBoardLayer();
    TDSP56301_PCIAdapter& a = OpenWithKernel(0);
    for (const std::string& file : {cut, missing}) {
      if (legacy) {
        // LoadKernelFileLegacy runs here inside a lock the caller holds; LoadKernelFromDirLegacy
        // takes the lock itself.
        a.HardwareLock();
        LoadKernelFileLegacy(0, file);
        a.HardwareUnLock();
      } else {
        LoadKernelFile("c", 0, file);
      }
      EXPECT_FALSE(a.KernelMissing()) << file;
    }
    // Puts the simulated DSP into its kernel whatever the attempts did to it, so the read below
    // depends on the mark alone.
    Sim().EnterKernel();
    int32_t value = 0;
    EXPECT_EQ(a.ReadRegister(9, value), 0) << "the kernel's commands still reach it";
  }

  ResetBoardLayer();
  const size_t taken = Sim().CommandsTaken().size();
  const std::string intact = WriteFile("k.qpci", "1\nP 100\n1\n 0\nE 100\n");
  // 1 is a valid number whose entry is empty, 16 lies inside the table but is not a board, and the
  // others lie outside. The file is looked at before the board: a missing one still gives the
  // message, and -1 from the word protocol.
  for (const int32_t board : {-1, 1, 16, 17, 1000}) {
    SCOPED_TRACE(board);
    notices.Clear();
    EXPECT_EQ(LoadKernelFile("c", board, missing), kNotPossible);
    EXPECT_EQ(LoadKernelFileLegacy(board, missing), -1);
    EXPECT_EQ(notices.Texts(), std::vector<std::string>(2, "Fehler: Datei " + missing + " nicht gefunden"));
    EXPECT_EQ(LoadKernelFile("c", board, intact), kNotPossible);
    EXPECT_EQ(LoadKernelFileLegacy(board, intact), kNotPossible);
    EXPECT_EQ(LoadKernelFromDir(board, dir.string(), "k.qpci"), kNotPossible);
    EXPECT_EQ(LoadKernelAndConfigureLegacy(board, dir.string(), "k.qpci"), kNotPossible);
  }
  EXPECT_EQ(Sim().CommandsTaken().size(), taken);
}

// The word protocol's host-port functions for a board index outside the
// table or a board never opened give what a board that does not answer
// gives, and reach no board.
TEST_F(BringUpTest, WordProtocolFunctionsWithoutABoardFailAsABoardThatDoesNotAnswer) {
  OpenAdapter(0);
  const size_t taken = Sim().CommandsTaken().size();
  for (const int32_t board : {-1, 1, 15, 16, 17, 1000}) {
    SCOPED_TRACE(board);
    int32_t words[4] = {1, 2, 3, 4};
    EXPECT_FALSE(BoardWriteWord(board, 5));
    EXPECT_FALSE(BoardWriteBlock(board, words, 4));
    EXPECT_EQ(BoardReadWord(board), kNotPossible);
    EXPECT_EQ(BoardReadWaitingWord(board), kNotPossible);
    EXPECT_FALSE(BoardReadBlock(board, words, 4));
    EXPECT_EQ(words[0], 1);
    EXPECT_FALSE(BoardHostExchange(board, 87, words, 1, words, 1));
  }
  EXPECT_EQ(Sim().CommandsTaken().size(), taken);
}

// The kernel files shipped for the simulated boards are no DSP code: a board
// on the real bus is never sent one. The download fails as for a damaged
// file, with nothing sent and the file named; any other well-formed file
// goes to the board, and on the simulated bus the shipped files load.
TEST_F(BringUpTest, ASimulationImageIsNeverSentToARealBoard) {
  RealBoardBus realBus(bus);
  const platform::ScopedDeviceBus useRealBus(&realBus);
  const std::string data = KX4_SOURCE_DATA_DIR "/";
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "word protocol" : "block protocol");
    const std::string name = legacy ? "KX4ZENTRIX.QPCI" : "KX4KRNL.QPCI";
    ResetBoardLayer();
    TDSP56301_PCIAdapter& a = Booted();
    a.SetKernelLoadedFlag();
    trace.Clear();
    const size_t taken = Sim().CommandsTaken().size();
    const int blocks = Sim().KernelBlocksLoaded();
    const int32_t r =
        legacy ? LoadKernelFromDirLegacy(0, KX4_SOURCE_DATA_DIR, name) : LoadKernelFromDir(0, KX4_SOURCE_DATA_DIR, name);
    EXPECT_EQ(r, kNotPossible);
    EXPECT_EQ(Sim().CommandsTaken().size(), taken) << "nothing sent";
    EXPECT_EQ(Sim().KernelBlocksLoaded(), blocks);
    EXPECT_FALSE(a.IsKernelLoaded());
    EXPECT_EQ(LastKernelFileReport(0).FileName, data + name);
    EXPECT_EQ(LastKernelFileReport(0).Problem, TKernelFileProblem::SimulationImage);
    EXPECT_TRUE(trace.Contains("[ADAPTER0] kernel file " + data + name +
                               ": download failed: it is an image for simulated boards, not DSP code"))
        << ::testing::PrintToString(Lines());
    EXPECT_TRUE(notices.Texts().empty()) << "the caller says it, once";
    // The same words with one line end changed are a file of the user's own.
    std::string own = kernel_damage::ReadAll(data + name);
    own.replace(own.find("\r\n"), 2, "\n");
    const std::string ownFile = WriteFile(name, own);
    EXPECT_GT(legacy ? LoadKernelFromDirLegacy(0, dir.string(), name) : LoadKernelFromDir(0, dir.string(), name), 0);
    EXPECT_EQ(Sim().Program(), sim::DspProgram::Kernel);
  }
  // The board objects close their devices while the bus they opened them on lives.
  ResetBoardLayer();
  EXPECT_EQ(KernelFileProblemText(TKernelFileProblem::SimulationImage),
            "sie ist ein Abbild für simulierte Karten, kein DSP-Kernel; eine echte Karte braucht an dieser Stelle "
            "die Kernel-Datei ihres Herstellers");
}

// A file that is there but cannot be read is not called missing; through
// LoadKernelFromDir it is passed over without a message and reported, under
// the name of the file that was tried.
TEST_F(BringUpTest, AFileThatCannotBeReadIsReportedForWhatItIs) {
  Booted();
  fs::create_directories(dir / "sub");
  const std::string fifo = (dir / "fifo.qpci").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directories(dir / "folder.qpci");
  fs::create_symlink("/dev/zero", dir / "zero.qpci");
  fs::create_symlink(dir / "loop.qpci.b", dir / "loop.qpci");
  fs::create_symlink(dir / "loop.qpci", dir / "loop.qpci.b");
  const struct {
    const char* name;
    TKernelFileProblem problem;
  } cases[] = {
      {"fifo.qpci", TKernelFileProblem::NotRegular},
      {"folder.qpci", TKernelFileProblem::NotRegular},
      {"zero.qpci", TKernelFileProblem::NotRegular},
      {"loop.qpci", TKernelFileProblem::LinkLoop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices.Clear();
    // Found in the directory above the one named.
    EXPECT_EQ(LoadKernelFromDir(0, (dir / "sub").string(), c.name), kNotPossible);
    const std::string tried = (dir / "sub").string() + "/../" + c.name;
    EXPECT_TRUE(notices.Texts().empty());
    EXPECT_EQ(LastKernelFileReport(0).FileName, tried);
    EXPECT_EQ(LastKernelFileReport(0).Problem, c.problem);
    EXPECT_TRUE(trace.Contains("[ADAPTER0] kernel file " + tried + ": download failed: cannot be opened: "));
    // Called with the file itself, each loader says once what is wrong.
    const std::string path = (dir / c.name).string();
    const std::string text = "Fehler: Datei " + path + " kann nicht geladen werden: " + KernelFileProblemText(c.problem);
    EXPECT_EQ(LoadKernelFile("c", 0, path), kNotPossible);
    EXPECT_EQ(LoadKernelFileLegacy(0, path), -1);
    EXPECT_EQ(notices.Texts(), std::vector<std::string>(2, text));
  }
  EXPECT_EQ(KernelFileProblemText(TKernelFileProblem::NotRegular),
            "sie ist keine gewöhnliche Datei (ein FIFO, ein Gerät oder ein Verzeichnis)");
  EXPECT_TRUE(trace.Contains("cannot be opened: Too many levels of symbolic links"));
  EXPECT_EQ(Sim().KernelBlocksLoaded(), 0);
}

// A file without the right to read it: root reads it all the same, so the
// loads run with an ordinary user's file rights.
TEST_F(BringUpTest, AFileWithoutTheRightToReadItIsSaidSo) {
  Booted();
  const std::string path = WriteFile("locked.qpci", "1\nP 100\n1\n 0\nE 100\n");
  fs::permissions(path, fs::perms::none);
  const OrdinaryFileRights user;
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0) {
    GTEST_SKIP() << "this user reads a file without the right to";
  }
  EXPECT_EQ(LoadKernelFromDir(0, dir.string(), "locked.qpci"), kNotPossible);
  EXPECT_TRUE(notices.Texts().empty());
  EXPECT_EQ(LastKernelFileReport(0).Problem, TKernelFileProblem::NotPermitted);
  EXPECT_EQ(LoadKernelFileLegacy(0, path), -1);
  EXPECT_EQ(notices.Texts(), std::vector<std::string>{"Fehler: Datei " + path + " kann nicht geladen werden: " +
                                                      KernelFileProblemText(TKernelFileProblem::NotPermitted)});
}

// A file larger than any kernel is refused before it is read, and a line
// longer than any kernel file's ends the download where it starts: neither
// is read to its end, in either protocol.
TEST_F(BringUpTest, AFileOrALineLargerThanAnyKernelFailsAtOnce) {
  const std::string kernel = "1\nP 100\n1\n 0\nE 100\n";
  const std::string huge = WriteFile("huge.qpci", kernel);
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxKernelFileBytes + 1)), 0);
  // Blanks in front of the first count line fill it to the limit, or one past it.
  const std::string atLimit = WriteFile("limit.qpci", std::string(kMaxKernelLineBytes - 1, ' ') + kernel);
  const std::string longLine = WriteFile("long.qpci", std::string(kMaxKernelLineBytes, ' ') + kernel);
  // Lines ended with CR LF, as the shipped files are: the carriage return is
  // the line end's, not one of the line's characters.
  const std::string crlf = "1\r\nP 100\r\n1\r\n 0\r\nE 100\r\n";
  const std::string atLimitCrLf = WriteFile("limit-crlf.qpci", std::string(kMaxKernelLineBytes - 1, ' ') + crlf);
  const std::string longLineCrLf = WriteFile("long-crlf.qpci", std::string(kMaxKernelLineBytes, ' ') + crlf);
  // The real kernel file followed by zero bytes, as a broken copy leaves it.
  const std::string zeros = WriteFile("zeros.qpci", kernel);
  ASSERT_EQ(::truncate(zeros.c_str(), static_cast<off_t>(kMaxKernelFileBytes)), 0);
  const std::string tooLarge = "the file is larger than any kernel file (" +
                               std::to_string(kMaxKernelFileBytes + 1) + " bytes, at most " +
                               std::to_string(kMaxKernelFileBytes) + ")";
  const std::string tooLong = " is longer than any line of a kernel file (more than 4096 characters)";
  const struct {
    std::string file;
    int32_t result;
    std::string why;  // empty: done
  } cases[] = {
      {huge, kNotPossible, tooLarge},
      {atLimit, 1, ""},
      {longLine, kNotPossible, "line 1" + tooLong},
      {atLimitCrLf, 1, ""},
      {longLineCrLf, kNotPossible, "line 1" + tooLong},
      {zeros, kNotPossible, "line 6" + tooLong},
  };
  for (const bool legacy : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file + (legacy ? ", word protocol" : ""));
      ResetBoardLayer();
      TDSP56301_PCIAdapter& a = Booted();
      a.SetKernelLoadedFlag();
      trace.Clear();
      const auto t0 = std::chrono::steady_clock::now();
      const uint64_t boardTime = Now();
      int32_t r = 0;
      if (legacy) {
        a.HardwareLock();
        r = LoadKernelFileLegacy(0, c.file);
        a.HardwareUnLock();
      } else {
        r = LoadKernelFile("c", 0, c.file);
      }
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200)) << "read to its end";
      // The board's waits run on the virtual clock: after the boot, the
      // first block's read-back must not wait out its 2 s.
      EXPECT_LT(Now() - boardTime, 1'000'000u) << "waited for a word the bootstrap never sends";
      EXPECT_EQ(r, c.result);
      const std::string head = "[ADAPTER0] kernel file " + c.file + ": download failed: ";
      if (c.why.empty()) {
        EXPECT_EQ(trace.Count(head), 0u);
      } else {
        EXPECT_TRUE(trace.Contains(head + c.why)) << ::testing::PrintToString(Lines());
        EXPECT_EQ(LastKernelFileReport(0).Problem,
                  c.file == huge ? TKernelFileProblem::TooLarge : TKernelFileProblem::Damaged);
        EXPECT_FALSE(a.IsKernelLoaded());
      }
    }
  }
  EXPECT_TRUE(notices.Texts().empty());
}

// --- word protocol --------------------------------------------------------------------

TEST_F(BringUpTest, WordProtocolDownloadsTheKernelUnderOneLock) {
  TDSP56301_PCIAdapter& a = Booted();
  const int32_t words = LoadKernelFromDirLegacy(0, KX4_SOURCE_DATA_DIR, "KX4ZENTRIX.QPCI");
  // 128 + 48 + 16 = 192 words, spread over the three blocks counted below.
  EXPECT_EQ(words, 0x80 + 0x30 + 0x10);
  EXPECT_EQ(Sim().Program(), sim::DspProgram::Kernel);
  EXPECT_EQ(Sim().KernelBlocksLoaded(), 3);
  EXPECT_TRUE(a.IsKernelLoaded());
  EXPECT_EQ(Sim().Hctr() & 0x4000, 0u);
  EXPECT_EQ(windows.Count(platform::LoadingWindowCall::Created), 0u) << "no window";
}

TEST_F(BringUpTest, WordProtocolResults) {
  TDSP56301_PCIAdapter& a = Booted();
  const std::string missing = (dir / "none.qpci").string();
  EXPECT_EQ(LoadKernelFromDirLegacy(0, dir.string(), "none.qpci"), -1);
  EXPECT_EQ(notices.Texts(), std::vector<std::string>{"Fehler: Datei " + missing + " nicht gefunden"});
  WriteFile("empty.qpci", "");
  EXPECT_EQ(LoadKernelFromDirLegacy(0, dir.string(), "empty.qpci"), 0);
  a.SetKernelLoadedFlag();
  WriteFile("bad.qpci", "1\nP 100\n1\n\n 0\nE 100\n");
  EXPECT_EQ(LoadKernelFromDirLegacy(0, dir.string(), "bad.qpci"), kNotPossible);
  EXPECT_FALSE(a.IsKernelLoaded());
  a.SetKernelLoadedFlag();
  WriteFile("nostart.qpci", "2\nP 100\n1\n2\n");
  EXPECT_EQ(LoadKernelFromDirLegacy(0, dir.string(), "nostart.qpci"), kNotPossible) << "no start block";
  EXPECT_FALSE(a.IsKernelLoaded());
  EXPECT_EQ(LastKernelFileReport(0).Problem, TKernelFileProblem::Damaged);
  Sim().SetHctr(Sim().Hctr() | 0x4000);
  EXPECT_EQ(LoadKernelFromDirLegacy(0, dir.string(), "none.qpci"), kNotPossible);
  EXPECT_EQ(notices.Texts().size(), 1u) << "a refused lock opens no file";
  // Nor does it leave the earlier download's file and problem to be told.
  EXPECT_EQ(LastKernelFileReport(0).FileName, "");
  EXPECT_EQ(LastKernelFileReport(0).Problem, TKernelFileProblem::None);
  Sim().SetHctr(Sim().Hctr() & ~0x4000u);
  EXPECT_EQ(LoadKernelFromDirLegacy(0, dir.string(), "nostart.qpci"), kNotPossible);
  a.Close();
  EXPECT_EQ(LoadKernelFromDir(0, dir.string(), "none.qpci"), kNotPossible);
  EXPECT_EQ(LastKernelFileReport(0).FileName, "") << "the board is not open";
}

TEST_F(BringUpTest, AReadErrorFailsTheDownloadLikeAMalformedFile) {
  TDSP56301_PCIAdapter& a = Booted();
  // The process's own memory file is a regular file whose first read fails
  // with an I/O error.
  const std::string unreadable = "/proc/self/mem";
  a.SetKernelLoadedFlag();
  EXPECT_EQ(LoadKernelFile("c", 0, unreadable), kNotPossible);
  EXPECT_FALSE(a.IsKernelLoaded());
  EXPECT_TRUE(windows.Last().Closed);
  EXPECT_TRUE(trace.Contains("[ADAPTER0] kernel file /proc/self/mem: download failed: a read failed: "));
  a.SetKernelLoadedFlag();
  EXPECT_EQ(LoadKernelFromDirLegacy(0, "/proc/self", "mem"), kNotPossible);
  EXPECT_FALSE(a.IsKernelLoaded());
  EXPECT_TRUE(notices.Notices().empty());
  EXPECT_EQ(Sim().KernelBlocksLoaded(), 0);
  allowViolations = true;
}

TEST_F(BringUpTest, AKernelFileIsReadInPiecesNotHeldWhole) {
  Booted();
  // The largest block, 32 MiB of it: a data line with a blank stores the
  // word before it again, here padded with 510 blanks.
  std::string text = "FFFD\nP 100\n000001\n";
  const std::string repeat = "000001" + std::string(510, ' ') + "\n";
  // FFFD is 65533 words: one plain line and 65532 padded lines of 517 bytes, about 33.9 million
  // bytes, just over 32 MiB.
  for (int i = 1; i < 0xFFFD; ++i) text += repeat;
  text += " 0\nE 100\n";
  ASSERT_GT(text.size(), 32u << 20);
  const std::string file = WriteFile("k.qpci", text);
  text = {};
  // The peak memory of a process does not fall again, so what earlier tests used could hide the
  // growth; the download is measured in a child. An exit code holds 8 bits: 255 stands for a
  // failed download, and the growth is capped at 254.
  const auto grownMiB = RunInChild([&] {
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    if (LoadKernelFile("c", 0, file) != 0xFFFD) return 255;
    ::getrusage(RUSAGE_SELF, &after);
    // Linux gives ru_maxrss in KiB, hence the division by 1024.
    return static_cast<int>(std::min<long>((after.ru_maxrss - before.ru_maxrss) / 1024, 254));
  });
  ASSERT_TRUE(grownMiB.has_value());
  EXPECT_NE(*grownMiB, 255) << "the download failed";
  EXPECT_LT(*grownMiB, 8) << "MiB of peak memory for a 32 MiB file";
}

TEST_F(BringUpTest, ALateFlashAnswerIsDroppedBeforeTheNextCommand) {
  TDSP56301_PCIAdapter& a = OpenWithKernel(0);
  Sim().SetRegister(0, 0x114);
  // The DSP answers long after the write gave up on it.
  Sim().FlashWriteMicros = 30'000'000;
  EXPECT_EQ(WriteFlashByte(0, 0xE91, 1), -99);
  // Sleep counts milliseconds, so this is another 30 s, enough for the answer to be due. The
  // simulated board moves on when a register is accessed: the answer appears with the read of HSTR
  // at 0x14, not with the passing of time.
  platform::Sleep(30'000);
  EXPECT_EQ(Sim().WordsWaitingForHost(), 0u);
  Sim().read(0x14);  // the answer arrives
  EXPECT_EQ(Sim().WordsWaitingForHost(), 1u);
  trace.Clear();
  int32_t value = 0;
  // Without the drop, this read would take the old flash answer for the register's value. The 42
  // in the trace line is hexadecimal for 66, the register read.
  EXPECT_EQ(a.ReadRegister(0, value), 0);
  EXPECT_EQ(value, 0x114);
  EXPECT_EQ(trace.Count("[ADAPTER0] late answer dropped before host command 00000042"), 1u) << ::testing::PrintToString(Lines());
  EXPECT_EQ(a.ReadRegister(0, value), 0);
  EXPECT_EQ(value, 0x114);
  EXPECT_EQ(trace.Count("late answer"), 1u);
}

// --- the kernel file itself -----------------------------------------------------------

TEST(KernelFileText, AnnouncedTotalsPast2To31WrapAsThe32BitSumTheyAre) {
  // Skipped blocks of the largest count, and a start block.
  std::string blocks;
  // 32770 times 65533 is 2147516410, just past 2^31, and wraps to -2147450886. One block fewer
  // would still fit.
  for (int i = 0; i < 32770; ++i) blocks += "FFFD\nP 1\nG\n";
  blocks += "0\nE 100\n";
  TKernelFileText file(blocks);
  const auto read = ReadKernelBlocks(file, [](const TKernelBlock&) { return true; });
  EXPECT_EQ(read.Result, TKernelReadResult::Done);
  // The product is formed unsigned, because signed overflow is undefined in C++.
  EXPECT_EQ(read.Announced, static_cast<int32_t>(32770u * 65533u));

  // The word protocol's blocks hold at most 10000 words.
  std::string words;
  // 2710 is hexadecimal for 10000; 214749 blocks make 2147490000, again just past 2^31.
  for (int i = 0; i < 214749; ++i) words += " 2710\nP 1\n";
  words += " 0\nE 100\n";
  TKernelFileText legacy(words);
  TLegacyPort port;
  // Stubs that accept what they are given, so the sum is tested without a board.
  port.SendCount = [](int32_t) { return true; };
  port.ReadBack = [] { return 0; };
  port.WriteWord = [](int32_t) {};
  port.WriteBlock = [](const int32_t*, int32_t) { return true; };
  const auto legacyRead = ReadKernelWords(legacy, port);
  EXPECT_EQ(legacyRead.Result, TKernelReadResult::Done);
  EXPECT_EQ(legacyRead.Announced, static_cast<int32_t>(214749u * 10000u));
}

TEST(KernelFileText, AFileReadInPiecesGivesTheLinesOfTheWholeFile) {
  const std::string text = std::string("1 0\r\nP  1a0\r\n") + std::string(100, ' ') + "7\r\r\n" +
                           std::string(40, 'F') + "\n\n  \n\rx\r";
  const std::string path = (std::filesystem::temp_directory_path() / ("kx4-kernel-" + std::to_string(::getpid()))).string();
  std::ofstream(path, std::ios::binary) << text;
  // Pieces of 1 to 3 bytes split line ends and runs of blanks across reads; 65536 takes the text
  // in one piece.
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{65536}}) {
    SCOPED_TRACE(chunk);
    platform::RegularFile in(path);
    ASSERT_TRUE(in.IsOpen());
    TKernelFileText fromDisk(in, chunk);
    TKernelFileText inMemory(text);
    std::vector<std::string> lines;
    while (fromDisk.HasLines()) {
      ASSERT_TRUE(inMemory.HasLines());
      lines.push_back(fromDisk.ReadLine());
      EXPECT_EQ(inMemory.ReadLine(), lines.back());
    }
    EXPECT_FALSE(inMemory.HasLines());
    EXPECT_FALSE(fromDisk.ReadFailed());
    // The last line has no line feed and still counts. One carriage return at the end of a line is
    // dropped, a second one stays, and 40 digits are cut to 17.
    EXPECT_EQ(fromDisk.LinesRead(), 7);
    // Runs of blanks kept as one, long lines cut past any number's length.
    EXPECT_EQ(lines, (std::vector<std::string>{"1 0", "P 1a0", " 7\r", std::string(17, 'F'), "", " ", "\rx"}));
  }
  std::filesystem::remove(path);
}


}  // namespace
