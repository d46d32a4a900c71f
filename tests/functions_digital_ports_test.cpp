// The digital lines on simulated boards: directions, port words written and
// read back through the loopback between neighbouring ports, the port word
// layout of the four-module board, the DSP's refusals, failed exchanges and
// boards that answer other commands locally.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/BoardFixture.h"
#include "board/SETTINGS.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/DSPFunctions.h"

namespace {

class DigitalPortsTest : public BoardFixture {
 protected:
  static constexpr int32_t kStandard = 0, kFourModule = 1, kEmulating = 2;

  DigitalPortsTest() : BoardFixture({Profile("standard"), Profile("zentrix"), Profile("rqcount")}) {}

  void Bring(int32_t board) {
    OpenWithKernel(board, static_cast<size_t>(board));
    ASSERT_EQ(DetectBoardExtensions(board), 0);
    TBoardInfo info;
    ReadBoardInfo(board, info);
  }

  void Directions(int32_t board, int32_t first, int32_t last, int32_t direction) {
    for (int32_t line = first; line <= last; ++line) ASSERT_TRUE(TTL_SetDirection(board, line, direction)) << line;
  }

};

TEST_F(DigitalPortsTest, NothingIsSentToABoardThatIsNotOpen) {
  EXPECT_EQ(TTL_ReadPort(kStandard, 0), -1);
  EXPECT_FALSE(TTL_WritePort(kStandard, 0, 1));
  EXPECT_FALSE(TTL_SetDirection(kStandard, 0, 1));
  EXPECT_EQ(TTL_ReadPort(-1, 0), -1);
  EXPECT_EQ(TTL_ReadPort(16, 0), -1);
  EXPECT_TRUE(Sim().CommandsTaken().empty());
}

TEST_F(DigitalPortsTest, OutputsReadBackAndFeedTheirNeighbours) {
  Bring(kStandard);
  EXPECT_EQ(TTL_ReadPort(kStandard, 0), 0) << "every line an input after power-up";
  Directions(kStandard, 0, 7, 1);  // PA outputs, PB inputs
  ASSERT_TRUE(TTL_WritePort(kStandard, 0, 0xFFFFA5));
  EXPECT_EQ(TTL_ReadPort(kStandard, 0), 0x00A5A5) << "PB reads PA; PC reads PD, which drives nothing";

  // Turning PB into outputs shows their own latch, written with the word above.
  Directions(kStandard, 8, 15, 1);
  EXPECT_EQ(TTL_ReadPort(kStandard, 0), 0x00FFA5);

  // Line 23 set: a port value above 0x7FFFFF stays positive.
  Directions(kStandard, 16, 23, 1);
  ASSERT_TRUE(TTL_WritePort(kStandard, 0, 0x80A55A));
  EXPECT_EQ(TTL_ReadPort(kStandard, 0), 0x80A55A);

  // Port word 1 carries lines 24..31 in its bits 0..7.
  Directions(kStandard, 16, 23, 0);
  Directions(kStandard, 24, 31, 1);
  ASSERT_TRUE(TTL_WritePort(kStandard, 1, 0xFFFF3C));
  EXPECT_EQ(TTL_ReadPort(kStandard, 1), 0x3C);
  EXPECT_EQ(TTL_ReadPort(kStandard, 0), 0x3CA55A) << "PC reads PD";
}

TEST_F(DigitalPortsTest, FourModuleBoardCarriesSixteenLinesPerWord) {
  Bring(kFourModule);
  Directions(kFourModule, 16, 23, 1);  // PC outputs, PD inputs
  ASSERT_TRUE(TTL_WritePort(kFourModule, 1, 0xFFFF5A));
  EXPECT_EQ(TTL_ReadPort(kFourModule, 1), 0x5A5A);
  EXPECT_EQ(TTL_ReadPort(kFourModule, 0), 0) << "PA and PB see nothing of PC";
  Directions(kFourModule, 0, 15, 1);
  ASSERT_TRUE(TTL_WritePort(kFourModule, 0, 0x12C3C3));
  EXPECT_EQ(TTL_ReadPort(kFourModule, 0), 0xC3C3);
}

TEST_F(DigitalPortsTest, ArgumentsGoOutUnchangedAndTheDspDecides) {
  Bring(kStandard);
  Sim().LogAccesses(true);
  EXPECT_FALSE(TTL_SetDirection(kStandard, 3, 2));
  EXPECT_EQ(WordsSentWith(109), (std::vector<int32_t>{3, 2}));
  EXPECT_FALSE(TTL_SetDirection(kStandard, 32, 1));
  EXPECT_TRUE(TTL_SetDirection(kStandard, 31, 1));
  EXPECT_EQ(WordsSentWith(109), (std::vector<int32_t>{31, 1}));
  EXPECT_FALSE(TTL_WritePort(kStandard, 2, 0));
  EXPECT_TRUE(TTL_WritePort(kStandard, 1, -1));
  EXPECT_EQ(WordsSentWith(108), (std::vector<int32_t>{1, -1})) << "not masked by the host";
  EXPECT_EQ(TTL_ReadPort(kStandard, 7), 0);
  EXPECT_EQ(WordsSentWith(107), (std::vector<int32_t>{7}));
}

TEST_F(DigitalPortsTest, FailedExchangesGiveFailure) {
  Bring(kStandard);
  Directions(kStandard, 0, 7, 1);
  ASSERT_TRUE(TTL_WritePort(kStandard, 0, 0xFF));
  Sim().SetHctr(Sim().Hctr() | sim::kHctrLockBit);  // another process holds the board
  EXPECT_EQ(TTL_ReadPort(kStandard, 0), -1);
  EXPECT_FALSE(TTL_WritePort(kStandard, 0, 0));
  EXPECT_FALSE(TTL_SetDirection(kStandard, 0, 0));
  Sim().SetHctr(Sim().Hctr() & ~sim::kHctrLockBit);
  // The DSP stops answering: the read runs out of time.
  Sim().Fault().StopAfterWords = 0;
  EXPECT_EQ(TTL_ReadPort(kStandard, 0), -1);
  EXPECT_FALSE(TTL_WritePort(kStandard, 0, 0));
}

TEST_F(DigitalPortsTest, BoardsThatEmulateCommandsStillReachTheLines) {
  Bring(kEmulating);
  ASSERT_EQ(BoardSettings[kEmulating].EmulateCommands, 1);
  Directions(kEmulating, 8, 15, 1);
  ASSERT_TRUE(TTL_WritePort(kEmulating, 0, 0x3300));
  EXPECT_EQ(TTL_ReadPort(kEmulating, 0), 0x3333);
  const auto& taken = Sim(kEmulating).CommandsTaken();
  for (int32_t vector : {107, 108, 109}) {
    EXPECT_GE(std::count(taken.begin(), taken.end(), vector), 1) << vector;
  }
}

}  // namespace
