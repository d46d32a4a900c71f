// The simulated board's host interface, seen through its register window the
// way the board layer sees it.
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "sim/SimBoard.h"
#include "sim/SimBus.h"

namespace {

using sim::kHCTR;
using sim::kHCVR;
using sim::kHDATA;
using sim::kHSTR;

// Each test starts with a fresh board that is already in the kernel. The clock is declared before
// the board, so virtual time is in place when the board is constructed and outlives it.
class SimHostInterface : public ::testing::Test {
 protected:
  SimHostInterface() : board(*sim::FindProfile("standard")) {
    // The receive format sits in bits 11 and 12 and the transmit format in bits 8 and 9, so 0x0800
    // plus 0x0100 puts 01 in both.
    board.write(kHCTR, 0x0900);  // working formats: both 01
    board.EnterKernel();
  }
  // The low seven bits of the vector move up by one to make room for bit 0, the pending mark that
  // tests read back; bits 8 to 15 stay in place. Vector 67 (0x43) becomes 0x87, and 0x8005 becomes
  // 0x800B.
  void Command(int32_t vector) { board.write(kHCVR, ((vector & 0x7F) << 1) | (vector & 0xFF00) | 1); }
  platform::ScopedVirtualClock clock;
  sim::SimBoard board;
};

TEST_F(SimHostInterface, StatusFollowsBothPaths) {
  // Bits 0 and 1 speak for the host-to-DSP path and bit 2 for a word waiting to be read, so idle
  // is 3 and a waiting answer makes it 7.
  EXPECT_EQ(board.read(kHSTR) & 7, 3u) << "idle: nothing under way, nothing to read";
  board.DspSends({1, 2});
  EXPECT_EQ(board.read(kHSTR) & 7, 7u);
  board.read(kHDATA);
  board.read(kHDATA);
  EXPECT_EQ(board.read(kHSTR) & 7, 3u);
  // Words no program takes fill the host-to-DSP path until the host may not write.
  for (int i = 0; i < 6; ++i) board.write(kHDATA, static_cast<uint32_t>(i));
  EXPECT_EQ(board.read(kHSTR) & 3, 0u);
  EXPECT_EQ(board.Violations(), 0);
  // The path is already full after six words, so this seventh counts as one violation; the read
  // below, with no answer waiting, counts as the second.
  board.write(kHDATA, 7);
  board.read(kHDATA);
  EXPECT_EQ(board.Violations(), 2) << "a write while full and a read with nothing to read";
}

TEST_F(SimHostInterface, KernelAnswersRegisterAndRevisionCommands) {
  // Command 67 takes a register number and a value and answers 0; command 66 takes the number
  // alone and answers the value. Reading 0x123456 back shows that the write took effect.
  Command(67);
  board.write(kHDATA, 30);
  board.write(kHDATA, 0x123456);
  EXPECT_EQ(board.read(kHCVR) & 1, 0u) << "the DSP took the command";
  EXPECT_EQ(board.read(kHDATA), 0u);
  Command(66);
  board.write(kHDATA, 30);
  EXPECT_EQ(board.read(kHDATA), 0x123456u);
  Command(115);
  board.write(kHDATA, 14);
  EXPECT_EQ(static_cast<int32_t>(board.read(kHDATA)), board.Profile().Revision);
  EXPECT_EQ(static_cast<int32_t>(board.read(kHDATA)), board.Profile().Revision2);
  // Status 3 after the last read shows that no command left an extra answer behind.
  EXPECT_EQ(board.read(kHSTR) & 7, 3u);
  EXPECT_EQ(board.Violations(), 0);
}

TEST_F(SimHostInterface, ReceiveFormatDecidesHowAWordAppears) {
  struct Case {
    uint32_t hctr;
    // The word has its top and bottom bits set, so the formats can be told apart: 00 keeps the low
    // 16 bits, 01 fills with zeros, 10 extends the sign to 0xFF800001, and 11 shifts left by eight
    // to 0x80000100.
    uint32_t expected;
  } cases[] = {{0x0000, 0x0001}, {0x0800, 0x800001}, {0x1000, 0xFF800001}, {0x1800, 0x80000100}};
  for (const auto& c : cases) {
    board.SetHctr(c.hctr);
    board.DspSends({0x800001});
    EXPECT_EQ(board.read(kHDATA), c.expected) << std::hex << c.hctr;
  }
}

TEST_F(SimHostInterface, ResetReturnsToBootRomAndKeepsHctr) {
  board.SetHctr(0xC900);
  // This unread word gives the reset something to drop.
  board.DspSends({5});
  // This is what Command(0x8005) would write: the reset vector with the pending bit set.
  board.write(kHCVR, 0x800B);
  EXPECT_EQ(board.Program(), sim::DspProgram::BootRom);
  EXPECT_EQ(board.WordsWaitingForHost(), 0u);
  EXPECT_EQ(board.read(kHCTR), 0xC900u);
}

TEST_F(SimHostInterface, SlowModeTakesCommandsOnlyAfterTheDelay) {
  // With a delay set, the command stays pending until virtual time has moved on, so the test can
  // look at the pending bit without racing the real clock.
  board.Time().TakeDelayMicros = 5000;
  Command(66);
  EXPECT_EQ(board.read(kHCVR) & 1, 1u);
  Command(66);
  EXPECT_EQ(board.Violations(), 1) << "a command written over a pending one";
  clock.Advance(5000);
  EXPECT_EQ(board.read(kHCVR) & 1, 0u);
}

TEST_F(SimHostInterface, FaultsSilenceTheDsp) {
  board.Fault().NeverTakesCommand = true;
  Command(66);
  EXPECT_EQ(board.read(kHCVR) & 1, 1u);
  board.Fault().NeverTakesCommand = false;
  // The limit counts words the DSP sends. Command 66 uses it up with its one answer, so neither of
  // the two revision words of command 115 arrives and one word is left waiting.
  board.Fault().StopAfterWords = 1;
  board.read(kHCVR);  // lets the DSP take it now
  board.write(kHDATA, 0);
  Command(115);
  board.write(kHDATA, 14);
  EXPECT_EQ(board.WordsWaitingForHost(), 1u) << "register value, then silence";
}

TEST(SimBus, PathsOpensAndMapping) {
  sim::SimBus bus({*sim::FindProfile("standard"), *sim::FindProfile("newgen")});
  const auto paths = bus.ListInterfaces(platform::kBoardInterfaceClass);
  ASSERT_EQ(paths.size(), 2u);
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(paths[0].rfind("\\\\?\\pci#ven_1057&dev_1801&subsys_", 0), 0u) << paths[0];
  EXPECT_NE(paths[1].find("#1#{4d36e971-e325-11ce-c108-00c02be10318}"), std::string::npos);

  const auto h = bus.OpenDevice(paths[0]);
  ASSERT_NE(h, platform::kInvalidDeviceHandle);
  // The injected refusal gives the same error as a real second holder, without needing another
  // process.
  bus.Board(1).Fault().OpenRefused = true;
  EXPECT_EQ(bus.OpenDevice(paths[1]), platform::kInvalidDeviceHandle) << "held by another process";
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);

  uint32_t out[3] = {};
  uint32_t returned = 0;
  // The first word returned is the number of the register window; Window() turns it into the board
  // until it is unmapped, and then into null.
  ASSERT_TRUE(bus.DeviceIoControl(h, platform::IOCTL_MAP_REGISTERS, nullptr, 0, out, 12, &returned));
  EXPECT_EQ(bus.Window(out[0]), &bus.Board(0));
  uint32_t unmap[2] = {out[0], 0};
  EXPECT_TRUE(bus.DeviceIoControl(h, platform::IOCTL_UNMAP_REGISTERS, unmap, 8, nullptr, 0, &returned));
  EXPECT_EQ(bus.Window(out[0]), nullptr);

  bus.Board(0).Fault().FailRequest[platform::IOCTL_DRIVER_VERSION] = 170;
  EXPECT_FALSE(bus.DeviceIoControl(h, platform::IOCTL_DRIVER_VERSION, nullptr, 0, out, 4, &returned));
  EXPECT_EQ(platform::GetLastError(), 170u);
  EXPECT_TRUE(bus.CloseDevice(h));
  // The injected error 170 has not been removed by the test, yet the closed handle is what gets
  // reported.
  EXPECT_FALSE(bus.DeviceIoControl(h, platform::IOCTL_DRIVER_VERSION, nullptr, 0, out, 4, &returned));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
}

}  // namespace

#include "bringup/BootLoader.h"

namespace {

// The simulated DSP from reset through the bootstrap program to the kernel,
// driven word by word as a host would.
class SimBringUp : public ::testing::Test {
 protected:
  // EnterKernel is not called here, so a test goes through the bootstrap or enters the kernel
  // itself.
  SimBringUp() : board(*sim::FindProfile("standard")) {
    board.SetHctr(0x1200);  // the bootstrap's formats: transmit 10, receive 10
  }
  void Command(int32_t vector) { board.write(sim::kHCVR, ((vector & 0x7F) << 1) | (vector & 0xFF00) | 1); }
  // Words go out without a look at the status register, so a caller must not send more than the
  // running program takes or the path can hold.
  void Send(std::initializer_list<int32_t> words) {
    for (int32_t w : words) board.write(sim::kHDATA, static_cast<uint32_t>(w));
  }
  // The reset vector comes first, so Boot can be called again after an image that was refused.
  void Boot(const int32_t* image, size_t n) {
    Command(0x8005);
    for (size_t i = 0; i < n; ++i) board.write(sim::kHDATA, static_cast<uint32_t>(image[i]));
  }
  platform::ScopedVirtualClock clock;
  sim::SimBoard board;
};

TEST_F(SimBringUp, OnlyTheBuiltInImageStartsTheBootstrap) {
  // A copy is changed, so the built-in image is still intact for the second Boot; one flipped bit
  // in one word is enough for a refusal.
  auto image = BootLoaderImage;
  image[100] ^= 1;
  Boot(image.data(), image.size());
  EXPECT_EQ(board.Program(), sim::DspProgram::NoProgram);
  Boot(BootLoaderImage.data(), BootLoaderImage.size());
  EXPECT_EQ(board.Program(), sim::DspProgram::Bootstrap);
  EXPECT_EQ(board.Violations(), 0);
}

TEST_F(SimBringUp, BlocksAnswerTheirXorAndTheStartBlockStartsTheKernel) {
  Boot(BootLoaderImage.data(), BootLoaderImage.size());
  board.Flash()[0x1000] = 0xAB;
  board.Flash()[0x1001] = 0x17;
  Command(68);
  // The DSP address 0xD01000 reaches flash offset 0x1000, and the 2 asks for two bytes, answered
  // one per word.
  Send({0xD01000, 2});
  EXPECT_EQ(board.read(sim::kHDATA), 0xABu);
  EXPECT_EQ(board.read(sim::kHDATA), 0x17u);

  Command(87);
  // The block starts with its word count and has its address third. The answer is 0x800001 XOR
  // 0x000003 = 0x800002, whose set bit 23 becomes 0xFF800002 under receive format 10.
  Send({2, 1, 0x100, 0x800001, 0x000003});
  EXPECT_EQ(board.read(sim::kHDATA), 0xFF800002u) << "XOR, sign-extended by the receive format";
  // The word protocol: the answer of a block is read back after the next count.
  Command(87);
  Send({1});
  EXPECT_EQ(board.WordsWaitingForHost(), 0u);
  Send({3, 0x20, 0x000005});
  Command(87);
  Send({0});
  EXPECT_EQ(board.read(sim::kHDATA), 5u);
  // After a count of zero, the last word is the start address instead of a load address. This
  // start block is not counted, so two blocks are loaded.
  Send({7, 0x40});
  EXPECT_EQ(board.Program(), sim::DspProgram::Kernel);
  EXPECT_EQ(board.KernelStartAddress(), 0x40);
  EXPECT_EQ(board.KernelBlocksLoaded(), 2);
}

TEST_F(SimBringUp, WrongChecksumOnceThenRight) {
  Boot(BootLoaderImage.data(), BootLoaderImage.size());
  board.Fault().WrongChecksums = 1;
  // Both passes are sent before anything is read, so the two answers wait in order: first the
  // falsified one, then the right one. The XOR of a one-word block is the word itself.
  for (int pass = 0; pass < 2; ++pass) {
    Command(87);
    Send({1, 5, 0x10, 0x123456});
  }
  EXPECT_NE(board.read(sim::kHDATA), 0x123456u);
  EXPECT_EQ(board.read(sim::kHDATA), 0x123456u);
}

TEST_F(SimBringUp, FlashByteWriteAnswersOnceStored) {
  board.EnterKernel();
  Command(115);
  Send({16, 0x0E01, 0x5C});
  // Offset 0x0E01 lands at 0x1000 + 0x0E01 = 0x1E01. The flash already holds the byte while the
  // answer is still held back, so a host has to wait for the answer.
  EXPECT_EQ(board.Flash()[0x1E01], 0x5C);
  EXPECT_EQ(board.read(sim::kHSTR) & 4, 0u) << "still storing";
  clock.Sleep(20);
  EXPECT_EQ(board.read(sim::kHSTR) & 4, 4u);
}

}  // namespace

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

TEST(SimBoardState, OutlivesTheProgramAndIsLockedWhileOpen) {
  // The process id in the name keeps test runs at the same time apart, and the removal below
  // clears what an earlier run with the same id left.
  const auto dir = std::filesystem::temp_directory_path() / ("kx4-sim-state-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto profile = *sim::FindProfile("standard");
  {
    sim::SimBus bus({profile});
    bus.SetStateDirectory(dir.string());
    const auto h = bus.OpenDevice(bus.PathOf(0));
    ASSERT_NE(h, platform::kInvalidDeviceHandle);
    bus.Board(0).SetHctr(0x8900);
    bus.Board(0).EnterKernel();
    bus.Board(0).Flash()[0x1000] = 0x42;

    // A second process finds the board's state locked.
    const pid_t child = ::fork();
    // The child has a copy of the parent's open bus. Leaving through _exit skips destructors and
    // exit handlers, so that copy does not act on the state files.
    if (child == 0) {
      sim::SimBus other({profile});
      other.SetStateDirectory(dir.string());
      ::_exit(other.OpenDevice(other.PathOf(0)) == platform::kInvalidDeviceHandle &&
                      platform::GetLastError() == platform::ERROR_SHARING_VIOLATION
                  ? 0
                  : 1);
    }
    // A status of -1 does not read as a normal exit, so a failed waitpid fails the test too.
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    bus.CloseDevice(h);
  }
  {
    sim::SimBus later({profile});
    later.SetStateDirectory(dir.string());
    EXPECT_EQ(later.Board(0).Hctr(), 0u) << "loaded by the holder only";
    const auto h = later.OpenDevice(later.PathOf(0));
    ASSERT_NE(h, platform::kInvalidDeviceHandle);
    EXPECT_EQ(later.Board(0).Hctr(), 0x8900u);
    EXPECT_EQ(later.Board(0).Program(), sim::DspProgram::Kernel);
    EXPECT_EQ(later.Board(0).Flash()[0x1000], 0x42);
    EXPECT_FALSE(std::filesystem::exists(dir / "board0-standard.flash.new")) << "written by rename";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

#include "platform/Trace.h"

namespace {

// KX4_BOARDS chooses the bus: simulated boards by profile name, in order.
TEST(SimBackend, ChosenByItsSelectionText) {
  const auto dir = std::filesystem::temp_directory_path() / ("kx4-sim-backend-" + std::to_string(::getpid()));
  ::setenv("KX4_SIM_STATE", dir.c_str(), 1);
  sim::RegisterSimBackend();
  platform::ScopedTraceCapture trace;
  std::string reason;
  // The unknown name takes no place in the numbering: newgen becomes board 0 and standard board 1.
  auto bus = platform::MakeBus("sim:newgen,nosuch,standard", &reason);
  ASSERT_TRUE(bus);
  const auto paths = bus->ListInterfaces(platform::kBoardInterfaceClass);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0].find("subsys_00021057"), std::string::npos) << paths[0];
  EXPECT_TRUE(trace.Contains("unknown simulated board profile \"nosuch\""));
  EXPECT_FALSE(platform::MakeBus("usb:", &reason));
  EXPECT_EQ(reason, "no device-bus backend \"usb\"");
  ASSERT_NE(bus->OpenDevice(paths[0]), platform::kInvalidDeviceHandle);
  // The handle is still open here; destroying the bus is enough to write the board's state.
  bus.reset();
  EXPECT_TRUE(std::filesystem::exists(dir / "board0-newgen.state")) << "state kept for the next run";

  // The program's bus comes from the environment on first use.
  const pid_t child = ::fork();
  // The choice is made in a child so that neither the changed variable nor the chosen bus reaches
  // the tests that follow.
  if (child == 0) {
    ::setenv("KX4_BOARDS", "sim:velta8", 1);
    platform::DeviceBus* chosen = platform::GetDeviceBus();
    ::_exit(chosen != nullptr && chosen->ListInterfaces(platform::kBoardInterfaceClass).size() == 1 ? 0 : 1);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove_all(dir);
}

// A KX4_BOARDS that names no backend is quoted in one trace line, its line
// feed and escape byte made visible.
TEST(SimBackend, AnUnknownBackendIsNamedInOneTraceLine) {
  // The trace is captured in the child's memory, so its text has to come back to the parent
  // through a pipe.
  int lines[2];
  ASSERT_EQ(::pipe(lines), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("KX4_BOARDS", "usb\n[ADAPTER0] forged\x1b[2J", 1);
    platform::ScopedTraceCapture trace;
    const bool none = platform::GetDeviceBus() == nullptr;
    std::string all;
    // A line feed is added per trace line, so a name that split the line would show up as extra
    // text in the comparison.
    for (const auto& line : trace.Lines()) all += line + '\n';
    const bool written = ::write(lines[1], all.data(), all.size()) == static_cast<ssize_t>(all.size());
    ::_exit(none && written ? 0 : 1);
  }
  ::close(lines[1]);
  std::string traced;
  char buffer[512];
  // Reading ends when no write end is left open, which is why the parent closes its own first.
  // Draining the pipe before waitpid also means the child cannot block on a full pipe.
  for (ssize_t n; (n = ::read(lines[0], buffer, sizeof buffer)) > 0;) traced.append(buffer, static_cast<size_t>(n));
  ::close(lines[0]);
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(traced,
            "KX4_BOARDS=usb\\n[ADAPTER0] forged\\x1b[2J: no device-bus backend \"usb\\n[ADAPTER0] forged\\x1b[2J\"\n");
}

}  // namespace
