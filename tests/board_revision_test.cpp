// The DSP kernel's revision query and the kernel-register helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/BoardFixture.h"
#include "board/SETTINGS.h"
#include "board/TRACE.h"

namespace {

using ::testing::ElementsAre;

// Checks the adapter's revision query and register helpers through their return codes, output
// arguments, trace lines and the commands the simulated DSP took. Register and failure tests use
// the adapter the fixture opened on board 0; tests of particular revision words put a bus of their
// own in place and open a second adapter on it. Both adapters share the global BoardSettings[0],
// which the query may fill in. The DSP must run its kernel and the adapter must carry the
// kernel-loaded flag before a query gets through.
sim::BoardProfile WithRevision(int32_t revision, int32_t revision2) {
  sim::BoardProfile p = *sim::FindProfile("standard");
  p.Revision = revision;
  p.Revision2 = revision2;
  return p;
}

class Revision : public BoardFixture {
 protected:
  Revision() : BoardFixture({Profile("standard")}) {}
  void SetUp() override {
    BoardFixture::SetUp();
    adapter = &OpenWithKernel(0);
    // Emptied last, so the tests can compare the trace exactly without the lines of the opening.
    trace.Clear();
  }
  TDSP56301_PCIAdapter* adapter = nullptr;
};

TEST_F(Revision, RevisionWordsAndGeneration) {
  // Generation 263 goes with a low byte of 1C or A5, 262 with 1A, 14 or 00. With 263 a zero
  // ModelCode is filled from the low byte and a zero HardwareId from the byte above: 0x00C21C
  // gives 28 and 194. Values already set stay, as 9 and 7 do. 0x12051A is reported with 0x150600
  // but becomes 0 with 0x150601.
  const struct {
    int32_t revision;
    int32_t revision2;
    uint32_t modelCodeBefore;
    uint32_t hardwareIdBefore;
    uint32_t expected;
    int32_t generation;
    uint32_t modelCodeAfter;
    uint32_t hardwareIdAfter;
  } cases[] = {
      {0x07071A, 0x150600, 0, 1, 0, 262, 0, 1},
      {0x01131A, 0x150600, 0, 1, 0, 262, 0, 1},
      {0x12051A, 0x150600, 0, 1, 0x12051A, 262, 0, 1},
      {0x12051A, 0x150601, 0, 1, 0, 262, 0, 1},
      {0x00C21C, 0x150600, 0, 1, 0xC21C, 263, 28, 1},
      {0x00C21C, 0x150600, 0, 0, 0xC21C, 263, 28, 194},
      {0x00C2A5, 0x150600, 9, 7, 0xC2A5, 263, 9, 7},
      {0x12C21C, 0x000000, 0, 0, 0x12C21C, 263, 28, 194},
      {0x031A14, 0x150600, 0, 0, 0x031A14, 262, 0, 0},
      {0x000000, 0x000000, 0, 1, 0, 262, 0, 1},
  };
  for (const auto& c : cases) {
    sim::SimBus board({WithRevision(c.revision, c.revision2)});
    platform::ScopedDeviceBus scoped(&board);
    TDSP56301_PCIAdapter other;
    ASSERT_EQ(other.Open(0), 0);
    board.Board(0).EnterKernel();
    ASSERT_EQ(other.SetKernelLoadedFlag(), 0);
    BoardSettings[0].ModelCode = c.modelCodeBefore;
    BoardSettings[0].HardwareId = c.hardwareIdBefore;
    trace.Clear();

    // Start values of 1 match no expected result, so an output left unwritten shows up.
    uint32_t revision = 1;
    int32_t revision2 = 1;
    int32_t generation = 1;
    EXPECT_EQ(other.GetRevision(revision, revision2, generation), 0) << std::hex << c.revision;
    EXPECT_EQ(revision, c.expected) << std::hex << c.revision;
    EXPECT_EQ(revision2, c.revision2) << std::hex << c.revision;
    EXPECT_EQ(generation, c.generation) << std::hex << c.revision;
    EXPECT_EQ(BoardSettings[0].ModelCode, c.modelCodeAfter) << std::hex << c.revision;
    EXPECT_EQ(BoardSettings[0].HardwareId, c.hardwareIdAfter) << std::hex << c.revision;
    EXPECT_THAT(Lines(), ElementsAre("[ADAPTER0] revision " + Hex8(c.expected) + "-" +
                                     Hex8(static_cast<uint32_t>(c.revision2)) + "-" +
                                     Hex8(static_cast<uint32_t>(c.generation))));
  }
}

TEST_F(Revision, WordsAreKeptToTheirLow24Bits) {
  // Bit 23 set: the words arrive sign-extended.
  sim::SimBus board({WithRevision(0x80C21C, 0x950600)});
  platform::ScopedDeviceBus scoped(&board);
  TDSP56301_PCIAdapter other;
  ASSERT_EQ(other.Open(0), 0);
  board.Board(0).EnterKernel();
  ASSERT_EQ(other.SetKernelLoadedFlag(), 0);
  uint32_t revision = 0;
  int32_t revision2 = 0;
  int32_t generation = 0;
  EXPECT_EQ(other.GetRevision(revision, revision2, generation), 0);
  // Sign-extended, 0x80C21C is 0xFF80C21C; the query cuts both words back to 24 bits.
  EXPECT_EQ(revision, 0x80C21Cu);
  EXPECT_EQ(revision2, 0x950600);
  EXPECT_EQ(generation, 263);
}

TEST_F(Revision, NoRevisionWithoutARunningKernel) {
  // Taking the flag away is enough: the query gives 6 before it sends a command, and still
  // overwrites the outputs with 0, 0 and generation 262.
  ASSERT_EQ(adapter->ClearKernelLoadedFlag(), 0);
  uint32_t revision = 5;
  int32_t revision2 = 5;
  int32_t generation = 5;
  EXPECT_EQ(adapter->GetRevision(revision, revision2, generation), 6);
  EXPECT_EQ(revision, 0u);
  EXPECT_EQ(revision2, 0);
  EXPECT_EQ(generation, 262);
  EXPECT_TRUE(Sim().CommandsTaken().empty()) << "no command sent";
  EXPECT_TRUE(Lines().empty());
}

TEST_F(Revision, AFailedRevisionCommand) {
  // The DSP gives no answer word at all. GetRevision turns that failure into 6, where ReadRegister
  // in the same state hands on 12.
  Sim().Fault().StopAfterWords = 0;
  uint32_t revision = 5;
  int32_t revision2 = 5;
  int32_t generation = 5;
  EXPECT_EQ(adapter->GetRevision(revision, revision2, generation), 6);
  EXPECT_EQ(revision, 0u);
  EXPECT_EQ(revision2, 0);
  EXPECT_EQ(generation, 262);
  EXPECT_EQ(trace.Count("revision"), 0u);
  EXPECT_EQ(trace.Count("    InterruptVector=115"), 1u) << "the exchange traces its own failure";
}

TEST_F(Revision, ALocallyAnsweredRevisionIsZero) {
  // With these two flags the query is answered without the board and succeeds; the zero words lead
  // to generation 262, which the trace prints as hexadecimal 106.
  BoardSettings[0].EmulateCommands = 1;
  BoardSettings[0].KeepSetupCommands = 0;
  uint32_t revision = 5;
  int32_t revision2 = 5;
  int32_t generation = 5;
  EXPECT_EQ(adapter->GetRevision(revision, revision2, generation), 0);
  EXPECT_EQ(revision, 0u);
  EXPECT_EQ(revision2, 0);
  EXPECT_EQ(generation, 262);
  EXPECT_TRUE(Sim().CommandsTaken().empty());
  EXPECT_THAT(Lines(), ElementsAre("[ADAPTER0] revision 00000000-00000000-00000106"));
}

TEST_F(Revision, RegisterReadAndWrite) {
  Sim().SetRegister(2, 0x800001);
  int32_t value = 0;
  EXPECT_EQ(adapter->ReadRegister(2, value), 0);
  EXPECT_EQ(value, static_cast<int32_t>(0xFF800001)) << "handed on as it arrives";

  EXPECT_EQ(adapter->WriteRegister(11, 0x030201), 0);
  EXPECT_EQ(Sim().Register(11), 0x030201);

  // A nonzero answer from the DSP refuses the write and gives 29. It is put back to 0 so that the
  // 12 below comes from the silent DSP alone.
  Sim().Fault().RegisterWriteAnswer = 3;
  EXPECT_EQ(adapter->WriteRegister(11, 5), 29);
  Sim().Fault().RegisterWriteAnswer = 0;

  Sim().Fault().StopAfterWords = 0;
  value = 123;
  EXPECT_EQ(adapter->ReadRegister(2, value), 12);
  EXPECT_EQ(value, 123) << "unchanged after a failed read";
  EXPECT_EQ(adapter->WriteRegister(2, 1), 12) << "the exchange's own code";
}

TEST_F(Revision, SetAndClearABitWithVerification) {
  Sim().SetRegister(2, 0x000100);
  EXPECT_EQ(adapter->SetRegisterBit(2, 19), 0);
  EXPECT_EQ(Sim().Register(2), 0x080100);
  // 66 reads and 67 writes: the bit is tested, written and read back. Bit 19 is 0x080000, so
  // 0x000100 becomes 0x080100.
  EXPECT_THAT(Sim().CommandsTaken(), ElementsAre(66, 67, 66));

  EXPECT_EQ(adapter->SetRegisterBit(2, 19), 0);
  EXPECT_EQ(Sim().CommandsTaken().size(), 4u) << "already set: read only";

  EXPECT_EQ(adapter->ClearRegisterBit(2, 8), 0);
  EXPECT_EQ(Sim().Register(2), 0x080000);
  EXPECT_EQ(adapter->ClearRegisterBit(2, 8), 0);
  EXPECT_EQ(adapter->ClearRegisterBit(2, 32 + 19), 0) << "the bit number counts modulo 32";
  EXPECT_EQ(Sim().Register(2), 0);
}

TEST_F(Revision, BitOperationsReportEveryFailureAsFive) {
  // Bit 0 is set and bit 4 clear, so both calls below need a write and cannot succeed on the first
  // read.
  Sim().SetRegister(2, 0x000001);
  Sim().Fault().RegisterWriteAnswer = 1;
  const size_t before = Sim().CommandsTaken().size();
  EXPECT_EQ(adapter->ClearRegisterBit(2, 0), 5);
  EXPECT_EQ(Sim().CommandsTaken().size(), before + 2) << "no read-back after a refused write";
  EXPECT_EQ(adapter->SetRegisterBit(2, 4), 5);
  Sim().Fault().RegisterWriteAnswer = 0;

  // A 24-bit register cannot keep bit 24: the read-back tells.
  EXPECT_EQ(adapter->SetRegisterBit(2, 24), 5);

  // Now the first read already fails; the result is 5 again, not the exchange's own 12.
  Sim().Fault().StopAfterWords = 0;
  EXPECT_EQ(adapter->SetRegisterBit(2, 4), 5);
  EXPECT_EQ(adapter->ClearRegisterBit(2, 0), 5);
}

}  // namespace
