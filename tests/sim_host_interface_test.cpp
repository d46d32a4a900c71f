// The simulated board's host interface, seen through its register window the
// way the board layer sees it.
#include <gtest/gtest.h>

#include "Clock.h"
#include "SimBoard.h"
#include "SimBus.h"

namespace {

using sim::kHCTR;
using sim::kHCVR;
using sim::kHDATA;
using sim::kHSTR;

class SimHostInterface : public ::testing::Test {
 protected:
  SimHostInterface() : board(*sim::FindProfile("standard")) {
    board.write(kHCTR, 0x0900);  // working formats: both 01
    board.EnterKernel();
  }
  void Command(int32_t vector) { board.write(kHCVR, ((vector & 0x7F) << 1) | (vector & 0xFF00) | 1); }
  platform::ScopedVirtualClock clock;
  sim::SimBoard board;
};

TEST_F(SimHostInterface, StatusFollowsBothPaths) {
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
  board.write(kHDATA, 7);
  board.read(kHDATA);
  EXPECT_EQ(board.Violations(), 2) << "a write while full and a read with nothing to read";
}

TEST_F(SimHostInterface, KernelAnswersRegisterAndRevisionCommands) {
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
  EXPECT_EQ(board.read(kHSTR) & 7, 3u);
  EXPECT_EQ(board.Violations(), 0);
}

TEST_F(SimHostInterface, ReceiveFormatDecidesHowAWordAppears) {
  struct Case {
    uint32_t hctr;
    uint32_t expected;
  } cases[] = {{0x0000, 0xFF800001}, {0x0800, 0x800001}, {0x1000, 0x80000100}, {0x1800, 0x0001}};
  for (const auto& c : cases) {
    board.SetHctr(c.hctr);
    board.DspSends({0x800001});
    EXPECT_EQ(board.read(kHDATA), c.expected) << std::hex << c.hctr;
  }
}

TEST_F(SimHostInterface, ResetReturnsToBootRomAndKeepsHctr) {
  board.SetHctr(0xC900);
  board.DspSends({5});
  board.write(kHCVR, 0x800B);
  EXPECT_EQ(board.Program(), sim::DspProgram::BootRom);
  EXPECT_EQ(board.WordsWaitingForHost(), 0u);
  EXPECT_EQ(board.read(kHCTR), 0xC900u);
}

TEST_F(SimHostInterface, SlowModeTakesCommandsOnlyAfterTheDelay) {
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
  EXPECT_EQ(paths[0].rfind("\\\\?\\pci#ven_1057&dev_1801&subsys_", 0), 0u) << paths[0];
  EXPECT_NE(paths[1].find("#1#{4d36e971-e325-11ce-c108-00c02be10318}"), std::string::npos);

  const auto h = bus.OpenDevice(paths[0]);
  ASSERT_NE(h, platform::kInvalidDeviceHandle);
  EXPECT_EQ(bus.OpenDevice(paths[0]), platform::kInvalidDeviceHandle) << "exclusive";
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);

  uint32_t out[3] = {};
  uint32_t returned = 0;
  ASSERT_TRUE(bus.DeviceIoControl(h, platform::IOCTL_MAP_REGISTERS, nullptr, 0, out, 12, &returned));
  EXPECT_EQ(bus.Window(out[0]), &bus.Board(0));
  uint32_t unmap[2] = {out[0], 0};
  EXPECT_TRUE(bus.DeviceIoControl(h, platform::IOCTL_UNMAP_REGISTERS, unmap, 8, nullptr, 0, &returned));
  EXPECT_EQ(bus.Window(out[0]), nullptr);

  bus.Board(0).Fault().FailRequest[platform::IOCTL_DRIVER_VERSION] = 170;
  EXPECT_FALSE(bus.DeviceIoControl(h, platform::IOCTL_DRIVER_VERSION, nullptr, 0, out, 4, &returned));
  EXPECT_EQ(platform::GetLastError(), 170u);
  EXPECT_TRUE(bus.CloseDevice(h));
  EXPECT_FALSE(bus.DeviceIoControl(h, platform::IOCTL_DRIVER_VERSION, nullptr, 0, out, 4, &returned));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
}

}  // namespace
