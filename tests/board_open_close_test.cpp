// Reference-counted open and close of a board's device, the register mapping,
// destruction, and freeing the whole board table at shut-down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/BoardFixture.h"
#include "board/FlashCache.h"
#include "board/SETTINGS.h"

namespace {

using ::testing::ElementsAre;

// Two boards, so that a mixed-up index shows: a test can open board 1 and see that board 0 was
// left alone.
class OpenClose : public BoardFixture {
 protected:
  OpenClose() : BoardFixture({Profile("standard"), Profile("standard")}) {}
  int Unmaps() { return bus.RequestCount(platform::IOCTL_UNMAP_REGISTERS); }
};

// The first Open and the last Close do the device work; calls in between just move OpenCount. That
// is why Open(1) on an adapter already open for board 0 succeeds and leaves BoardIndex at 0.
TEST_F(OpenClose, OpenAndCloseCountReferences) {
  TDSP56301_PCIAdapter adapter;
  ASSERT_EQ(adapter.Open(0), 0);
  EXPECT_EQ(adapter.Open(1), 0) << "a further open does not look at the index";
  EXPECT_EQ(adapter.OpenCount, 2);
  EXPECT_EQ(adapter.BoardIndex, 0);
  EXPECT_EQ(bus.OpenHandles(), 1);

  EXPECT_EQ(adapter.Close(), 0);
  EXPECT_TRUE(adapter.IsHandleOpen());
  EXPECT_EQ(adapter.OpenCount, 1);
  EXPECT_EQ(Unmaps(), 0);

  EXPECT_EQ(adapter.Close(), 0);
  EXPECT_FALSE(adapter.IsHandleOpen());
  EXPECT_EQ(adapter.OpenCount, 0);
  EXPECT_EQ(adapter.Map.WindowBase, 0u);
  EXPECT_EQ(Unmaps(), 1);
  EXPECT_EQ(bus.OpenHandles(), 0);

  // One Close too many succeeds without a second unmap. DeviceHandle holds 6 while no device is
  // open, the same value a failed Open leaves.
  EXPECT_EQ(adapter.Close(), 0);
  EXPECT_EQ(adapter.DeviceHandle, 6);
  EXPECT_EQ(Unmaps(), 1);
}

TEST_F(OpenClose, OpenTracesTheDriverVersionAndMapsTheRegisters) {
  TDSP56301_PCIAdapter adapter;
  ASSERT_EQ(adapter.Open(1), 0);
  EXPECT_THAT(Lines(), ElementsAre("[ADAPTER1] open with device driver version 00030001",
                                   "[ADAPTER1] open but use fixed 00040001"));
  // The driver's 0x00030001 is traced and then replaced by the fixed value.
  EXPECT_EQ(adapter.DriverVersion, 0x40001u);
  EXPECT_EQ(adapter.BoardIndex, 1);
  EXPECT_NE(adapter.Map.WindowBase, 0u);
  EXPECT_EQ(adapter.Map.Window, &Sim(1));
  // 0x1B00 joins the transmit mask 0x0300 and the receive mask 0x1800; 0x0900 is 0x0100 for
  // transmit plus 0x0800 for receive.
  EXPECT_EQ(Sim(1).Hctr() & 0x1B00, 0x0900u) << "both transfer formats code 2";
}

TEST_F(OpenClose, AFailedVersionRequestIsTracedAsZero) {
  Sim(0).Fault().FailRequest = {{platform::IOCTL_DRIVER_VERSION, 170}};
  TDSP56301_PCIAdapter adapter;
  EXPECT_EQ(adapter.Open(0), 0);
  EXPECT_THAT(Lines(), ElementsAre("[ADAPTER0] open with device driver version 00000000",
                                   "[ADAPTER0] open but use fixed 00040001"));
}

TEST_F(OpenClose, NoDeviceToOpen) {
  TDSP56301_PCIAdapter adapter;
  EXPECT_EQ(adapter.Open(2), 6);
  EXPECT_EQ(adapter.DeviceHandle, 6);
  EXPECT_EQ(adapter.OpenCount, 0);
  EXPECT_TRUE(Lines().empty());
}

// Whether the driver refuses with 170 or 1 or delivers a mapping at base 0, the caller gets 6 and
// nothing stays open. The device was already open when the mapping failed, which is why both
// version lines are traced.
TEST_F(OpenClose, AnUnusableMappingClosesTheDeviceAgain) {
  const struct {
    const char* what;
    void (*fault)(sim::Faults&);
  } cases[] = {
      {"base 0", [](sim::Faults& f) { f.MapDeliversBaseZero = true; }},
      {"map refused, busy", [](sim::Faults& f) { f.FailRequest = {{platform::IOCTL_MAP_REGISTERS, 170}}; }},
      {"map refused", [](sim::Faults& f) { f.FailRequest = {{platform::IOCTL_MAP_REGISTERS, 1}}; }},
  };
  for (const auto& c : cases) {
    trace.Clear();
    Sim(0).Fault() = {};
    c.fault(Sim(0).Fault());
    TDSP56301_PCIAdapter adapter;
    EXPECT_EQ(adapter.Open(0), 6) << c.what;
    EXPECT_EQ(adapter.DeviceHandle, 6) << c.what;
    EXPECT_EQ(adapter.OpenCount, 0) << c.what;
    EXPECT_EQ(adapter.Map.WindowBase, 0u) << c.what;
    EXPECT_EQ(bus.OpenHandles(), 0) << c.what;
    EXPECT_EQ(Lines().size(), 2u) << c.what << ": both open traces are written";
  }
}

// 0xC000 without bit 14 is 0x8000, and 0x0900 for the formats makes 0x8900. Ten words less the six
// of one flush leave 4.
TEST_F(OpenClose, TheFirstOpenClearsALeftOverLockAndDrainsTheReceivePath) {
  Sim(0).SetHctr(0xC000);  // lock and kernel bits left by a holder that died
  Sim(0).DspSends({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  TDSP56301_PCIAdapter adapter;
  ASSERT_EQ(adapter.Open(0), 0);
  EXPECT_EQ(Sim(0).Hctr(), 0x8900u) << "lock cleared, kernel bit kept, formats set";
  EXPECT_EQ(Sim(0).WordsWaitingForHost(), 4u) << "six words dropped";

  // A further open touches nothing on the board.
  Sim(0).SetHctr(0xC900);
  ASSERT_EQ(adapter.Open(0), 0);
  EXPECT_EQ(Sim(0).Hctr(), 0xC900u);
  EXPECT_EQ(Sim(0).WordsWaitingForHost(), 4u);
  // Clears the lock bit again, because a close waits while it is set.
  Sim(0).SetHctr(0x8900);
}

// A valid cache lasts as long as the device stays open: the first Open resets the entry of its own
// board, a further reference does not, and an open after the last close resets it again.
TEST_F(OpenClose, EveryDeviceOpenInvalidatesTheFlashCache) {
  TDSP56301_PCIAdapter adapter;
  FlashCaches[1].Valid = 1;
  ASSERT_EQ(adapter.Open(1), 0);
  EXPECT_EQ(FlashCaches[1].Valid, 0);
  FlashCaches[1].Valid = 1;
  ASSERT_EQ(adapter.Open(1), 0);
  EXPECT_EQ(FlashCaches[1].Valid, 1) << "a further reference keeps the cache";
  adapter.Close();
  adapter.Close();
  ASSERT_EQ(adapter.Open(1), 0);
  EXPECT_EQ(FlashCaches[1].Valid, 0);
  EXPECT_EQ(FlashCaches[0].Valid, 0);
}

TEST_F(OpenClose, UnmapFallsBackToTheShortRequest) {
  TDSP56301_PCIAdapter adapter;
  ASSERT_EQ(adapter.Open(0), 0);
  Sim(0).Fault().FailRequest = {{platform::IOCTL_UNMAP_REGISTERS, 87}};
  // Restricts the fault to requests with 8 bytes of input, so the first unmap fails with 87 and
  // the shorter second one gets through, which makes two requests.
  Sim(0).Fault().FailOnlyInputSize = 8;
  EXPECT_EQ(adapter.Close(), 0);
  EXPECT_EQ(Unmaps(), 2);
  EXPECT_FALSE(adapter.IsHandleOpen());
  EXPECT_EQ(bus.OpenHandles(), 0);
}

TEST_F(OpenClose, ARefusedUnmapStillClosesOnce) {
  for (uint32_t error : {87u, 1u}) {
    TDSP56301_PCIAdapter adapter;
    ASSERT_EQ(adapter.Open(0), 0);
    Sim(0).Fault().FailRequest = {{platform::IOCTL_UNMAP_REGISTERS, error}};
    // A copy, so the direct call cannot change the adapter's own Map before Close uses it. Close
    // keeps the driver's refusal to itself and returns 0.
    TRegisterMap map = adapter.Map;
    EXPECT_EQ(adapter.UnmapRegisters(&map), 6) << error;
    EXPECT_EQ(adapter.Close(), 0) << error;
    EXPECT_FALSE(adapter.IsHandleOpen()) << error;
    EXPECT_EQ(bus.OpenHandles(), 0) << error;
    Sim(0).Fault().FailRequest.clear();
  }
}

TEST_F(OpenClose, MapAndUnmapCheckTheirArguments) {
  TDSP56301_PCIAdapter adapter;
  TRegisterMap map{};
  EXPECT_EQ(adapter.MapRegisters(&map), 6);
  EXPECT_EQ(adapter.UnmapRegisters(&map), 6);
  ASSERT_EQ(adapter.Open(0), 0);
  EXPECT_EQ(adapter.MapRegisters(nullptr), 87);
  EXPECT_EQ(adapter.UnmapRegisters(nullptr), 87);
}

TEST_F(OpenClose, DestroyClosesWhateverTheCount) {
  TDSP56301_PCIAdapter adapter;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(adapter.Open(0), 0);
  adapter.Destroy();
  EXPECT_FALSE(adapter.IsHandleOpen());
  EXPECT_EQ(adapter.OpenCount, 0);
  EXPECT_EQ(Unmaps(), 1);
  EXPECT_EQ(bus.OpenHandles(), 0);

  {
    TDSP56301_PCIAdapter dropped;
    ASSERT_EQ(dropped.Open(1), 0);
    ASSERT_EQ(dropped.Open(1), 0);
  }
  EXPECT_EQ(bus.OpenHandles(), 0) << "the destructor closes the device";
}

TEST_F(OpenClose, CloseGivesUpWaitingForALockThatIsNeverReleased) {
  TDSP56301_PCIAdapter adapter;
  ASSERT_EQ(adapter.Open(0), 0);
  ASSERT_EQ(adapter.Open(0), 0);
  trace.Clear();
  // Set after both opens, because the first Open clears a lock bit it finds.
  Sim(0).SetHctr(Sim(0).Hctr() | 0x4000);  // another holder, never finished

  uint64_t start = Now();
  EXPECT_EQ(adapter.Close(), 0);
  EXPECT_GE(Now() - start, 3000000u);
  EXPECT_LE(Now() - start, 3100000u);
  EXPECT_EQ(adapter.OpenCount, 1) << "every close waits, not only the last";
  EXPECT_THAT(Lines(), ElementsAre("[ADAPTER0] Close: hardware lock still set, closing anyway"));

  // Released: the close goes on at once.
  Sim(0).SetHctr(Sim(0).Hctr() & ~0x4000u);
  start = Now();
  EXPECT_EQ(adapter.Close(), 0);
  EXPECT_LT(Now() - start, 10000u);
  EXPECT_FALSE(adapter.IsHandleOpen());
  EXPECT_EQ(Lines().size(), 1u);
}

// Three boards, so that the entry that fails can sit between two that must still be freed.
class FreeBoards : public BoardFixture {
 protected:
  FreeBoards() : BoardFixture({Profile("standard"), Profile("standard"), Profile("standard")}) {}
};

TEST_F(FreeBoards, ClosesEachObjectAsOftenAsItIsOpen) {
  // With a lock bit that never clears, every close of a board traces once,
  // which shows how often each object was closed.
  const struct {
    int32_t openCount;  // as the object carries it when the table is freed
    size_t closes;
  } cases[] = {{3, 3}, {1, 1}, {4095, 4095}, {4096, 1}, {-1, 1}, {0, 0}};
  // Counts from 1 to 4095 are followed exactly; 4096 and -1 lie outside that range and get a
  // single close, which bounds the loop. One close cannot bring 4096 down to 0, so there the
  // object's destructor is what shuts the device.
  for (const auto& c : cases) {
    ResetBoardLayer();
    trace.Clear();
    auto& slot = AdapterTable[2];
    slot = std::make_unique<TDSP56301_PCIAdapter>();
    if (c.openCount != 0) {
      ASSERT_EQ(slot->Open(0), 0);
      slot->OpenCount = c.openCount;
    }
    // Goes in after Open, so each later Close finds the bit set, gives up and writes its one line;
    // those lines are what is counted.
    Sim(0).Fault().HctrStuckMask = 0x4000;
    EXPECT_EQ(FreeAllBoards(), 0);
    Sim(0).Fault().HctrStuckMask = 0;
    EXPECT_EQ(trace.Count("Close: hardware lock still set"), c.closes) << c.openCount;
    EXPECT_EQ(AdapterTable[2], nullptr) << c.openCount;
    EXPECT_EQ(bus.OpenHandles(), 0) << c.openCount;
  }
}

TEST_F(FreeBoards, EmptiesTheWholeTable) {
  OpenAdapter(0);
  OpenAdapter(0);
  AdapterTable[1] = std::make_unique<TDSP56301_PCIAdapter>();  // never opened
  OpenAdapter(2);
  EXPECT_EQ(FreeAllBoards(), 0);
  for (const auto& slot : AdapterTable) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(bus.OpenHandles(), 0);
  // Board 0 was opened twice through one object and board 2 once, so two mappings exist; the
  // object that was never opened has none to undo.
  EXPECT_EQ(bus.RequestCount(platform::IOCTL_UNMAP_REGISTERS), 2);
}

// A board class whose device-error notification raises a board error, so
// that a close that fails in the driver raises one.
class FailingAdapter : public TDSP56301_PCIAdapter {
 public:
  void DeviceError() override { throw EBoardError("Zugriff verweigert", 1234); }
};

TEST_F(FreeBoards, ABoardErrorIsTracedAndTheLoopGoesOn) {
  AdapterTable[0] = std::make_unique<TDSP56301_PCIAdapter>();
  ASSERT_EQ(AdapterTable[0]->Open(0), 0);
  AdapterTable[1] = std::make_unique<FailingAdapter>();
  ASSERT_EQ(AdapterTable[1]->Open(1), 0);
  AdapterTable[2] = std::make_unique<TDSP56301_PCIAdapter>();
  ASSERT_EQ(AdapterTable[2]->Open(2), 0);
  Sim(1).Fault().FailRequest = {{platform::IOCTL_UNMAP_REGISTERS, 1}};
  trace.Clear();

  EXPECT_EQ(FreeAllBoards(), 0);
  // The trace line is the error's text and code joined by a colon.
  EXPECT_THAT(Lines(), ElementsAre("Zugriff verweigert:1234"));
  EXPECT_EQ(AdapterTable[0], nullptr);
  // The exception leaves this entry's close before the slot is emptied, yet the device handle is
  // already closed, so a closed object stays behind and the loop moves on to entry 2.
  ASSERT_NE(AdapterTable[1], nullptr) << "the failing entry keeps its object";
  EXPECT_FALSE(AdapterTable[1]->IsHandleOpen());
  EXPECT_EQ(AdapterTable[2], nullptr);
  EXPECT_EQ(bus.OpenHandles(), 0);

  const EBoardError error("text", 7);
  // A handler for std::runtime_error sees the text without the code.
  const std::runtime_error& base = error;
  EXPECT_STREQ(base.what(), "text");
}

}  // namespace
