// The hardware lock (HCTR bit 14), the in-process flag and the kernel-loaded
// mark (HCTR bit 15).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/BoardFixture.h"

namespace {

using ::testing::ElementsAre;

// Opens board 0 and checks two locks that work together: bit 14 of HCTR, visible to everyone who
// has the board open, and the SoftwareLock flag inside one adapter object, which guards the lock
// and kernel-mark calls themselves.
class Locks : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    adapter = &OpenAdapter(0);
    trace.Clear();
  }
  size_t HctrWrites() {
    size_t n = 0;
    // Adds a bool, so a matching write counts 1 and anything else 0.
    for (const auto& a : Sim().AccessLog()) n += a.Write && a.Offset == sim::kHCTR;
    return n;
  }
  TDSP56301_PCIAdapter* adapter = nullptr;
};

TEST_F(Locks, LockAndUnlockKeepTheOtherBits) {
  Sim().SetHctr(0x8900);
  EXPECT_EQ(adapter->HardwareLock(), 0);
  EXPECT_EQ(Sim().Hctr(), 0xC900u);
  EXPECT_TRUE(adapter->IsHardwareLocked());
  EXPECT_EQ(adapter->HardwareUnLock(), 0);
  EXPECT_EQ(Sim().Hctr(), 0x8900u);
  EXPECT_FALSE(adapter->IsHardwareLocked());
  // The in-process flag is held during a call, not from lock to unlock.
  EXPECT_EQ(adapter->SoftwareLock, 0u);
  EXPECT_TRUE(Lines().empty());
}

// The bit carries no owner, so a second lock by the same object is refused like a stranger's,
// without a write. The command in the trace is hexadecimal: 116 is 00000074.
TEST_F(Locks, TheLockIsNotReentrant) {
  ASSERT_EQ(adapter->SendHostCommand(116), 0);
  EXPECT_EQ(adapter->HardwareLock(), 0);
  StartLog();
  EXPECT_EQ(adapter->HardwareLock(), 5);
  EXPECT_EQ(HctrWrites(), 0u);
  EXPECT_THAT(Lines(),
              ElementsAre("[ADAPTER0] HardwareLock: failed with 00000005 last command(00000074) "));
}

TEST_F(Locks, ALockHeldByAnotherHolderIsRefusedAtOnce) {
  Sim().SetHctr(Sim().Hctr() | 0x4000);
  StartLog();
  const uint64_t start = Now();
  EXPECT_EQ(adapter->HardwareLock(), 5);
  EXPECT_LT(Now() - start, 1000u) << "no waiting";
  EXPECT_EQ(HctrWrites(), 0u);
  EXPECT_THAT(Lines(),
              ElementsAre("[ADAPTER0] HardwareLock: failed with 00000005 last command(00000000) "));
  // The unlock does not ask who set the bit.
  EXPECT_EQ(adapter->HardwareUnLock(), 0);
  EXPECT_EQ(Sim().Hctr() & 0x4000, 0u);
}

TEST_F(Locks, UnlockOfAFreeLockWritesNothing) {
  StartLog();
  EXPECT_EQ(adapter->HardwareUnLock(), 0);
  EXPECT_EQ(HctrWrites(), 0u);
  EXPECT_TRUE(Lines().empty());
}

// Both calls read the register back after writing: a bit that does not stick fails the lock, one
// that does not clear fails the unlock.
TEST_F(Locks, ARegisterThatDoesNotKeepTheBitFailsTheLock) {
  Sim().Fault().HctrForgetMask = 0x4000;
  EXPECT_EQ(adapter->HardwareLock(), 5);
  EXPECT_THAT(Lines(),
              ElementsAre("[ADAPTER0] HardwareLock: failed with 00000005 last command(00000000) "));
  Sim().Fault() = {};
  trace.Clear();

  Sim().Fault().HctrStuckMask = 0x4000;
  EXPECT_EQ(adapter->HardwareUnLock(), 5);
  EXPECT_THAT(Lines(),
              ElementsAre("[ADAPTER0] HardwareUnLock: failed with 00000005 last command(00000000) "));
  Sim().Fault() = {};
}

// With the flag taken, the queries give the cautious answer instead of an error: locked, and no
// kernel. The trace says SoftwareLock or SoftwareUnLock, which tells this refusal from one by the
// board's bit, although both return 5.
TEST_F(Locks, ATakenInProcessFlagRefusesEverythingWithoutTouchingTheBoard) {
  Sim().SetHctr(0x8900);
  ASSERT_TRUE(adapter->TakeSoftwareLock());
  EXPECT_FALSE(adapter->TakeSoftwareLock()) << "nobody waits for the flag";
  StartLog();
  EXPECT_EQ(adapter->HardwareLock(), 5);
  EXPECT_EQ(adapter->HardwareUnLock(), 5);
  EXPECT_TRUE(adapter->IsHardwareLocked());
  EXPECT_FALSE(adapter->IsKernelLoaded()) << "although bit 15 is set";
  EXPECT_EQ(adapter->SetKernelLoadedFlag(), 5);
  EXPECT_EQ(adapter->ClearKernelLoadedFlag(), 5);
  EXPECT_TRUE(Sim().AccessLog().empty());
  EXPECT_THAT(Lines(),
              ElementsAre("[ADAPTER0] SoftwareLock: failed with 00000005 last command(00000000) ",
                          "[ADAPTER0] SoftwareUnLock: failed with 00000005 last command(00000000) "));

  adapter->ReleaseSoftwareLock();
  EXPECT_TRUE(adapter->IsKernelLoaded());
  EXPECT_FALSE(adapter->IsHardwareLocked());
}

TEST_F(Locks, KernelLoadedFlagKeepsFormatsAndLock) {
  Sim().SetHctr(0x4900);
  EXPECT_FALSE(adapter->IsKernelLoaded());
  EXPECT_EQ(adapter->SetKernelLoadedFlag(), 0);
  EXPECT_EQ(Sim().Hctr(), 0xC900u);
  EXPECT_TRUE(adapter->IsKernelLoaded());
  EXPECT_EQ(adapter->ClearKernelLoadedFlag(), 0);
  EXPECT_EQ(Sim().Hctr(), 0x4900u);
  EXPECT_FALSE(adapter->IsKernelLoaded());

  Sim().Fault().HctrForgetMask = 0x8000;
  EXPECT_EQ(adapter->SetKernelLoadedFlag(), 5);
  Sim().Fault() = {};
  Sim().Fault().HctrStuckMask = 0x8000;
  EXPECT_EQ(adapter->ClearKernelLoadedFlag(), 5);
  Sim().Fault() = {};
  EXPECT_TRUE(Lines().empty()) << "the kernel flag traces nothing";
  // The lock bit from 0x4900 is still set, and Close waits up to 3 s for that bit; this leaves it
  // clear, with both formats at code 2.
  Sim().SetHctr(0x0900);
}

TEST_F(Locks, AClosedBoard) {
  // Set by hand to show that the value survives Close and still appears in the failure traces. A
  // closed board answers 6, with the same cautious results from the queries as a taken flag.
  adapter->LastHostCommand = 0x73;
  adapter->Close();
  trace.Clear();
  EXPECT_EQ(adapter->HardwareLock(), 6);
  EXPECT_EQ(adapter->HardwareUnLock(), 6);
  EXPECT_TRUE(adapter->IsHardwareLocked());
  EXPECT_FALSE(adapter->IsKernelLoaded());
  EXPECT_EQ(adapter->SetKernelLoadedFlag(), 6);
  EXPECT_EQ(adapter->ClearKernelLoadedFlag(), 6);
  EXPECT_THAT(Lines(),
              ElementsAre("[ADAPTER0] HardwareLock: failed with 00000006 last command(00000073) ",
                          "[ADAPTER0] HardwareUnLock: failed with 00000006 last command(00000073) "));
}

TEST_F(Locks, TwoBoardObjectsOfOneBoardShareTheLockBit) {
  // A second holder of the same board, as another process would be.
  TDSP56301_PCIAdapter other;
  ASSERT_EQ(other.Open(0), 0);
  EXPECT_EQ(adapter->HardwareLock(), 0);
  // The other object's own SoftwareLock flag is free; it is the shared register bit that refuses
  // it, until the first holder clears it.
  EXPECT_EQ(other.HardwareLock(), 5);
  EXPECT_TRUE(other.IsHardwareLocked());
  EXPECT_EQ(adapter->HardwareUnLock(), 0);
  EXPECT_EQ(other.HardwareLock(), 0);
  EXPECT_EQ(other.HardwareUnLock(), 0);
}

}  // namespace
