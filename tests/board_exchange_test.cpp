// The DSP command exchanges: the standard exchange with its local answers and
// idle wait, the count-prefixed answer and the block exchange, with their
// failure traces and the room the caller gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/BoardFixture.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The tests let C0, C1 or C2 talk to the simulated board and compare the returned code, the words
// stored, the register log, the trace and the locks. C0 sends a vector with an optional command
// word and reads a fixed number of words; C1 reads a count and then that many words; C2 multiplies
// the DSP's count by the scan count it sends. SetUp opens the board with its kernel running and
// clears the trace; a test that looks at the log calls StartLog before the exchange. To force
// failures, tests swap the running program, plant words or hold a lock.
std::vector<std::string> FailureDump(const std::string& head, int32_t vector, int32_t command,
                                     uint32_t outLength, uint32_t inLength) {
  // The numbers are printed in decimal, and the lengths are unsigned: an announced count of -1
  // shows as 4294967295.
  return {head,
          "    InterruptVector=" + std::to_string(vector),
          "    InterruptCommand=" + std::to_string(command),
          "    CommandOutLength=" + std::to_string(outLength),
          "    CommandInLength=" + std::to_string(inLength),
          "-------------------------------"};
}

sim::BoardProfile WithKernelId(const std::string& id) {
  sim::BoardProfile p = *sim::FindProfile("standard");
  p.KernelId = id;
  return p;
}

// The adapter is borrowed from OpenWithKernel and not freed here. Touched, Count and IdleReads
// look at the access log, while Locked looks at bit 0x4000 of HCTR as it stands, whoever set it.
class Exchanges : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    adapter = &OpenWithKernel(0);
    trace.Clear();
  }
  bool Touched() { return !Sim().AccessLog().empty(); }
  size_t Count(bool write, uint32_t offset) {
    return static_cast<size_t>(std::count_if(
        Sim().AccessLog().begin(), Sim().AccessLog().end(),
        [&](const sim::Access& a) { return a.Write == write && a.Offset == offset; }));
  }
  // Status reads after the exchange's last data transfer and before the
  // unlock: the idle wait.
  size_t IdleReads() {
    // The first pass finds the last HDATA access, the second counts HSTR reads from there to the
    // next HCTR access, the unlock. A tail of HDATA, HSTR, HSTR, HCTR gives 2. With no data access
    // the count would start at entry 1, so the result is meaningful only for an exchange that
    // moved data.
    const auto& log = Sim().AccessLog();
    size_t lastData = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].Offset == sim::kHDATA) lastData = i;
    }
    size_t reads = 0;
    for (size_t i = lastData + 1; i < log.size() && log[i].Offset != sim::kHCTR; ++i) {
      reads += !log[i].Write && log[i].Offset == sim::kHSTR;
    }
    return reads;
  }
  bool Locked() { return (Sim().Hctr() & 0x4000) != 0; }
  TDSP56301_PCIAdapter* adapter = nullptr;
};

// --- C0 --------------------------------------------------------------------

TEST_F(Exchanges, RegisterCommandsRoundTrip) {
  // Vector 67 takes a register number and a value, 66 takes the number and answers with the value;
  // -1 stands for no command word.
  const int32_t write[2] = {40, 0x654321};
  int32_t answer = -1;
  EXPECT_EQ(adapter->C0(67, -1, write, 2, &answer, 1), 0);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(Sim().Register(40), 0x654321);
  const int32_t n = 40;
  EXPECT_EQ(adapter->C0(66, -1, &n, 1, &answer, 1), 0);
  EXPECT_EQ(answer, 0x654321);
  EXPECT_FALSE(Locked());
  EXPECT_TRUE(Lines().empty());
}

TEST_F(Exchanges, OutAndInMayBeOneArray) {
  int32_t words[2] = {41, 0x0ABCDE};
  EXPECT_EQ(adapter->C0(67, -1, words, 2, words, 1), 0);
  EXPECT_EQ(Sim().Register(41), 0x0ABCDE) << "every out word went before the answer was stored";
  EXPECT_EQ(words[0], 0);
}

TEST_F(Exchanges, LocalAnswersFollowTheBoardsSettings) {
  const struct {
    uint8_t emulate;
    uint8_t keep;
    int32_t vector;
    int32_t command;
    bool local;
  } cases[] = {
      {1, 1, 116, 1, true},  {1, 1, 114, -1, true}, {1, 1, 117, -1, true}, {1, 1, 115, 14, false},
      {1, 1, 118, 2, false}, {1, 0, 115, 14, true}, {1, 0, 115, 3, true},  {1, 0, 118, 2, true},
      {1, 0, 66, -1, false}, {1, 0, 67, -1, false}, {1, 0, 68, -1, false}, {1, 0, 81, -1, false},
      {1, 0, 87, -1, false}, {0, 0, 116, 1, false}, {0, 0, 115, 14, false}, {2, 0, 117, -1, true},
  };
  // With EmulateCommands at 1 or 2, vectors 114, 116 and 117 are answered without the board, and
  // 115 and 118 join them only while KeepSetupCommands is 0. Vectors 66, 67, 68, 81 and 87 still
  // go to the board, and with EmulateCommands at 0 so do 115 and 116.
  for (const auto& c : cases) {
    BoardSettings[0].EmulateCommands = c.emulate;
    BoardSettings[0].KeepSetupCommands = c.keep;
    const int32_t out[2] = {1, 2};
    int32_t in[3] = {0x55, 0x55, 0x55};
    StartLog();
    const int32_t result = adapter->C0(c.vector, c.command, out, 2, in, 3);
    const std::string what = std::to_string(c.emulate) + "/" + std::to_string(c.keep) + " " +
                             std::to_string(c.vector) + "/" + std::to_string(c.command);
    EXPECT_EQ(Touched(), !c.local) << what;
    if (c.local) {
      EXPECT_EQ(result, 0) << what;
      EXPECT_THAT(in, ElementsAre(0, 0, 0)) << what;
    }
    // A case that reached the board can leave the DSP in the middle of a command, so the next one
    // starts from a reset with the kernel put back.
    ASSERT_EQ(adapter->ResetDSP(), 0);
    Sim().EnterKernel();
  }
  allowViolations = true;  // the board cases send words no kernel command takes
}

TEST_F(Exchanges, LocalAnswersNeedNoOpenDevice) {
  BoardSettings[0].EmulateCommands = 1;
  adapter->Close();
  trace.Clear();
  int32_t in[2] = {7, 7};
  // The local answer comes before the lock and the open check, which is why a closed board still
  // gives 0 and no trace line. A missing in buffer is accepted for length 0 but gives 87 for
  // length 1.
  EXPECT_EQ(adapter->C0(116, 2, nullptr, 0, in, 2), 0);
  EXPECT_THAT(in, ElementsAre(0, 0));
  EXPECT_EQ(adapter->C0(116, 2, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(adapter->C0(116, 2, nullptr, 0, nullptr, 1), 87) << "no room for the answer";
  EXPECT_TRUE(Lines().empty());
}

TEST_F(Exchanges, IdleWaitFollowsEveryExchangeExceptSetupAndCommandWord3) {
  Sim().SetRegister(30, 5);
  const int32_t n = 30;
  int32_t in[2] = {};
  StartLog();
  ASSERT_EQ(adapter->C0(66, -1, &n, 1, in, 1), 0);
  EXPECT_GE(IdleReads(), 1u) << "66";

  StartLog();
  ASSERT_EQ(adapter->C0(115, 14, nullptr, 0, in, 2), 0);
  EXPECT_EQ(IdleReads(), 0u) << "115";

  StartLog();
  ASSERT_EQ(adapter->C0(116, 2, nullptr, 0, nullptr, 0), 0);
  EXPECT_GE(IdleReads(), 1u) << "116/2";

  StartLog();
  ASSERT_EQ(adapter->C0(116, 3, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(IdleReads(), 0u) << "116/3";

  // A kernel block to the bootstrap program.
  Sim().RestoreProgram(sim::DspProgram::Bootstrap);
  // The two data words at the end share no set bit, so the expected answer 0x0FFFFF is their sum,
  // their OR and their XOR alike.
  const int32_t block[5] = {2, dsp::kSpaceP, 0x100, 0x00F0F0, 0x0F0F0F};
  StartLog();
  ASSERT_EQ(adapter->C0(87, -1, block, 5, in, 1), 0);
  EXPECT_EQ(in[0], 0x0FFFFF);
  EXPECT_GE(IdleReads(), 1u) << "87";
}

TEST_F(Exchanges, IdleWaitDrainsWordsTheDspStillSends) {
  // Words that arrive beside the answer are dropped by the idle wait, so the
  // next command starts clean.
  Sim().SetRegister(30, 5);
  const int32_t n = 30;
  int32_t in = 0;
  Sim().DspSends({0});  // read as the answer; the real one follows
  ASSERT_EQ(adapter->C0(66, -1, &n, 1, &in, 1), 0);
  // This line proves the drain. The second read alone would not: a 5 left over from the first
  // command would satisfy it as well.
  EXPECT_EQ(Sim().WordsWaitingForHost(), 0u);
  ASSERT_EQ(adapter->C0(66, -1, &n, 1, &in, 1), 0);
  EXPECT_EQ(in, 5);
}

TEST_F(Exchanges, AnIdleStateThatNeverComesCostsItsLimitButNotTheResult) {
  // A word that no program takes keeps the path to the DSP from emptying.
  Sim().RestoreProgram(sim::DspProgram::NoProgram);
  const uint64_t start = Now();
  // No in words are asked for, so the time goes into the idle wait: its limit of 3000000 on the
  // test clock runs out, yet is neither traced nor returned.
  EXPECT_EQ(adapter->C0(116, 2, nullptr, 0, nullptr, 0), 0);
  EXPECT_GE(Now() - start, 3000000u);
  EXPECT_LT(Now() - start, 3200000u);
  EXPECT_TRUE(Lines().empty());
  EXPECT_FALSE(Locked());
}

TEST_F(Exchanges, AnUnknownFormSendsNothing) {
  StartLog();
  // C1 reads its counted words with -1 for both vector and command, as its traces show. A vector
  // of -1 with command word 5, or a vector of -2, is no known form: nothing is sent, 12 comes back
  // and the dump repeats the arguments as given.
  EXPECT_EQ(adapter->Exchange(-1, 5, nullptr, 0, nullptr, 0), 12);
  EXPECT_EQ(adapter->Exchange(-2, -1, nullptr, 0, nullptr, 0), 12);
  EXPECT_EQ(Count(true, sim::kHCVR) + Count(true, sim::kHDATA), 0u);
  std::vector<std::string> expected = FailureDump("[ADAPTER0]::", -1, 5, 0, 0);
  const auto second = FailureDump("[ADAPTER0]::", -2, -1, 0, 0);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_THAT(Lines(), ElementsAreArray(expected));
}

TEST_F(Exchanges, AnAnswerThatNeverComes) {
  Sim().Fault().StopAfterWords = 0;
  const int32_t n = 30;
  int32_t in = 77;
  const uint64_t start = Now();
  EXPECT_EQ(adapter->C0(66, -1, &n, 1, &in, 1), 12) << "the time-out is not passed on";
  EXPECT_GE(Now() - start, 2000000u);
  EXPECT_EQ(in, 77);
  EXPECT_EQ(adapter->TransferError, 1);
  EXPECT_THAT(Lines(), ElementsAreArray(FailureDump("[ADAPTER0]::", 66, -1, 1, 1)));
  EXPECT_FALSE(Locked()) << "the lock is released after a failure";
}

TEST_F(Exchanges, ALockHeldElsewhereRefusesTheCommand) {
  Sim().SetHctr(Sim().Hctr() | 0x4000);
  StartLog();
  int32_t in = 0;
  EXPECT_EQ(adapter->C0(115, 14, nullptr, 0, &in, 1), 6);
  EXPECT_THAT(Lines(),
              ElementsAre("[ADAPTER0] HardwareLock: failed with 00000005 last command(00000000) ",
                          "Lock failed"));
  // As many HCTR reads as log entries means that nothing was written, so the attempt cannot have
  // changed the other holder's bit.
  EXPECT_EQ(Count(false, sim::kHCTR), Sim().AccessLog().size()) << "only the lock attempt";
  EXPECT_TRUE(Locked()) << "the other holder's lock stays";
  int32_t count = 51;
  EXPECT_EQ(adapter->C1(115, 3, nullptr, 0, &in, count), 6) << "as C0; only the block exchange says 5";
  Sim().SetHctr(Sim().Hctr() & ~0x4000u);
}

TEST_F(Exchanges, AClosedBoardRefusesThroughTheLock) {
  adapter->Close();
  trace.Clear();
  int32_t in = 0;
  // The trace shows 6 where a lock held elsewhere shows 5. C0 adds the second line, C1 leaves only
  // the first.
  EXPECT_EQ(adapter->C0(66, -1, &in, 1, &in, 1), 6);
  EXPECT_THAT(Lines(),
              ElementsAre("[ADAPTER0] HardwareLock: failed with 00000006 last command(00000000) ",
                          "Lock failed"));
  trace.Clear();
  int32_t count = 51;
  EXPECT_EQ(adapter->C1(115, 3, nullptr, 0, &in, count), 6);
  EXPECT_THAT(Lines(),
              ElementsAre("[ADAPTER0] HardwareLock: failed with 00000006 last command(00000000) "));
  EXPECT_EQ(adapter->Exchange(66, -1, nullptr, 0, nullptr, 0), 6);
}

TEST_F(Exchanges, AMissingBufferIsRefusedInsideTheLock) {
  StartLog();
  int32_t in = 0;
  const int32_t n = 30;
  // A null buffer with a length above 0 gives 87, and the lock has to be free again on this path
  // too.
  EXPECT_EQ(adapter->C0(66, -1, nullptr, 1, &in, 1), 87);
  EXPECT_EQ(adapter->C0(66, -1, &n, 1, nullptr, 1), 87);
  EXPECT_EQ(Count(true, sim::kHCVR), 0u);
  EXPECT_FALSE(Locked());
  EXPECT_TRUE(Lines().empty());
}

TEST_F(Exchanges, SlowDspSeesNoProtocolViolation) {
  // The DSP is slow to take words, so one written without waiting would show up as a violation or
  // as damage to the table. Entries 0 to 767 are set and the other 256 stay 0; comparing the whole
  // table finds a lost, doubled or shifted word.
  Sim().Time().TakeDelayMicros = 2000;
  const int32_t write[2] = {50, 0x111111};
  int32_t in = -1;
  EXPECT_EQ(adapter->C0(67, -1, write, 2, &in, 1), 0);
  std::vector<int32_t> table(1024);
  for (size_t i = 0; i < 768; ++i) table[i] = static_cast<int32_t>(i * 3);
  EXPECT_EQ(adapter->C0(115, 13, table.data(), 1024, &in, 1), 0);
  EXPECT_EQ(in, 0);
  EXPECT_EQ(Sim().ConfigTable(), table);
  EXPECT_EQ(Sim().Register(50), 0x111111);
}

// --- C1 --------------------------------------------------------------------

TEST_F(Exchanges, CountedAnswer) {
  // The 14 characters fill 5 words, and four announced words for each make 20. The -7 filler shows
  // where storing ended: text[20] is untouched although there is room for 51.
  std::vector<int32_t> text(51, -7);
  int32_t count = 51;
  EXPECT_EQ(adapter->C1(115, 3, nullptr, 0, text.data(), count), 0);
  // "KX4 SIM KERNEL", three characters a word, announced as four words a
  // text word with zeros after the text.
  ASSERT_EQ(count, 20);
  EXPECT_EQ(text[0], 0x4B5834);
  EXPECT_EQ(text[4], 0x454C00);  // "EL", then the end
  EXPECT_EQ(text[5], 0);
  EXPECT_EQ(text[20], -7);
  EXPECT_FALSE(Locked());
  EXPECT_TRUE(Lines().empty());
}

TEST_F(Exchanges, CountedAnswerLongerThanTheRoomIsReadAndFails) {
  // The usual 20 words plus 10 make 30, which the trace shows as the in length. Room is given as 5
  // in a buffer of 8, so an overrun would hit the three trailing -7. The 25 surplus words must be
  // read, or the next command would take them for its answer.
  Sim().Fault().ExtraAnnounced = 10;
  std::vector<int32_t> text(8, -7);
  int32_t count = 5;
  EXPECT_EQ(adapter->C1(115, 3, nullptr, 0, text.data(), count), 12);
  EXPECT_EQ(count, 5) << "unchanged on failure";
  EXPECT_EQ(text[0], 0x4B5834);
  EXPECT_THAT(std::vector<int32_t>(text.begin() + 5, text.end()), ElementsAre(-7, -7, -7));
  EXPECT_EQ(Sim().WordsWaitingForHost(), 0u) << "the surplus was read and dropped";
  EXPECT_THAT(Lines(), ElementsAreArray(FailureDump("[ADAPTER0]::", -1, -1, 0, 30)));
  EXPECT_FALSE(Locked());

  // The next command is not disturbed.
  Sim().Fault().ExtraAnnounced = 0;
  text.assign(51, -7);
  count = 51;
  EXPECT_EQ(adapter->C1(115, 3, nullptr, 0, text.data(), count), 0);
  EXPECT_EQ(count, 20);
}

TEST_F(Exchanges, CountedAnswerOfZeroAndOfANegativeCount) {
  std::vector<int32_t> text(4, -7);
  {
    sim::SimBus other({WithKernelId("")});
    platform::ScopedDeviceBus scoped(&other);
    // Declared after scoped, so it is destroyed first, while its own bus is still the current one.
    TDSP56301_PCIAdapter empty;
    ASSERT_EQ(empty.Open(0), 0);
    other.Board(0).EnterKernel();
    int32_t count = 4;
    EXPECT_EQ(empty.C1(115, 3, nullptr, 0, text.data(), count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_THAT(text, ElementsAre(-7, -7, -7, -7));
    EXPECT_EQ(other.Board(0).Violations(), 0);
  }
  trace.Clear();

  // A count word of -1 ahead of the kernel's answer: nothing is stored, and
  // what follows is drained.
  Sim().DspSends({0xFFFFFF});
  int32_t count = 4;
  EXPECT_EQ(adapter->C1(115, 3, nullptr, 0, text.data(), count), 12);
  EXPECT_EQ(count, 4);
  EXPECT_THAT(text, ElementsAre(-7, -7, -7, -7));
  EXPECT_EQ(Sim().WordsWaitingForHost(), 0u);
  // The 24-bit count word 0xFFFFFF is sign-extended to -1 and appears unsigned in the dump.
  EXPECT_THAT(Lines(), ElementsAreArray(FailureDump("[ADAPTER0]::", -1, -1, 0, 4294967295u)));
}

TEST_F(Exchanges, CountedAnswerWhoseCommandFails) {
  Sim().Fault().StopAfterWords = 0;
  int32_t text[4] = {};
  int32_t count = 4;
  EXPECT_EQ(adapter->C1(115, 3, nullptr, 0, text, count), 12);
  EXPECT_EQ(count, 4);
  // The count word is read by an ordinary exchange with an in length of 1, so the dump carries 115
  // and 3. When the words after the count fail, it carries -1 and -1 instead.
  EXPECT_THAT(Lines(), ElementsAreArray(FailureDump("[ADAPTER0]::", 115, 3, 0, 1)));
  EXPECT_FALSE(Locked());
}

// --- C2 --------------------------------------------------------------------

// The DSP runs no program that would answer: the tests put its block answer
// in the receive path themselves.
TEST_F(Exchanges, BlockExchangeReadsCountTimesScans) {
  Sim().RestoreProgram(sim::DspProgram::NoProgram);  // the words below are all the DSP sends
  // First the count per scan, 3, then 3 x 4 = 12 values for the four scans. The last one,
  // 0x800000, has the 24-bit sign bit set and arrives as -8388608. On entry count gives the room
  // for the total; on return it holds the 3.
  Sim().DspSends({3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x800000});
  const int32_t scans = 4;
  std::vector<int32_t> data(12, -7);
  int32_t count = 12;
  StartLog();
  EXPECT_EQ(adapter->C2(81, -1, &scans, 1, data.data(), count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_THAT(data, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -8388608));
  EXPECT_EQ(IdleReads(), 0u) << "no idle wait after a block";
  EXPECT_EQ(Sim().WordsWaitingForDsp(), 1u) << "the scan count went out after the DSP's count";
  EXPECT_EQ(adapter->SoftwareLock, 0u);
  EXPECT_FALSE(Locked());
  EXPECT_TRUE(Lines().empty());
}

TEST_F(Exchanges, BlockLongerThanTheRoomIsReadAndFails) {
  Sim().RestoreProgram(sim::DspProgram::NoProgram);  // the words below are all the DSP sends
  Sim().DspSends({3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const int32_t scans = 4;
  std::vector<int32_t> data(12, -7);
  int32_t count = 10;
  // Room for 10 of the 12 words: ten are stored, two read and dropped. Unlike C1, C2 passes the
  // DSP's count of 3 back even on this failure.
  EXPECT_EQ(adapter->C2(81, -1, &scans, 1, data.data(), count), 12);
  EXPECT_EQ(count, 3);
  EXPECT_THAT(data, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -7, -7));
  EXPECT_EQ(Sim().WordsWaitingForHost(), 0u);
  EXPECT_THAT(Lines(), ElementsAreArray(FailureDump("[ADAPTER0]::C2:", 81, -1, 1, 3)));
  EXPECT_EQ(adapter->SoftwareLock, 0u);
  EXPECT_FALSE(Locked());
}

TEST_F(Exchanges, BlockWithANegativeOrEmptyCount) {
  const struct {
    int32_t perScan;  // as the DSP announces it, 24 bits
    int32_t scans;
    int32_t result;
    int32_t count;
  } cases[] = {{0xFFFFFF, 4, 12, -1}, {3, -2, 12, 3}, {0, 4, 0, 0}, {3, 0, 0, 3}, {0x7FFFFF, -1, 12, 0x7FFFFF}};
  // The total is the sign-extended count times the scans: -1 x 4 = -4, 3 x -2 = -6 and 8388607 x
  // -1 = -8388607 are negative and give 12, while 0 x 4 and 3 x 0 succeed with nothing stored. In
  // each case count returns the DSP's own number.
  for (const auto& c : cases) {
    trace.Clear();
    Sim().RestoreProgram(sim::DspProgram::NoProgram);  // the count below is all the DSP sends
    Sim().DspSends({c.perScan});
    std::vector<int32_t> data(4, -7);
    int32_t count = 4;
    EXPECT_EQ(adapter->C2(81, -1, &c.scans, 1, data.data(), count), c.result) << c.perScan;
    EXPECT_EQ(count, c.count) << c.perScan;
    EXPECT_THAT(data, ElementsAre(-7, -7, -7, -7)) << c.perScan;
    EXPECT_EQ(trace.Count("::C2:"), c.result == 0 ? 0u : 1u);
    EXPECT_EQ(adapter->SoftwareLock, 0u);
    EXPECT_FALSE(Locked());
    // The scan count each exchange sent stays unread: the reset drops it.
    ASSERT_EQ(adapter->ResetDSP(), 0);
  }
}

TEST_F(Exchanges, BlockArgumentsAreCheckedBeforeTheLock) {
  const int32_t scans = 1;
  int32_t data[4] = {};
  const struct {
    const char* what;
    int32_t vector;
    int32_t command;
    const int32_t* out;
    uint32_t outLength;
    int32_t* in;
    int32_t count;
  } cases[] = {
      {"neither vector nor command word", -1, -1, &scans, 1, data, 4},
      {"no multiplier", 81, -1, &scans, 0, data, 4},
      {"no out buffer", 81, -1, nullptr, 1, data, 4},
      {"no in buffer", 81, -1, &scans, 1, nullptr, 4},
  };
  StartLog();
  for (const auto& c : cases) {
    int32_t count = c.count;
    EXPECT_EQ(adapter->C2(c.vector, c.command, c.out, c.outLength, c.in, count), 87) << c.what;
  }
  EXPECT_FALSE(Touched());
  EXPECT_TRUE(Lines().empty());

  // No room is not missing room: a DSP that announces nothing needs none.
  Sim().RestoreProgram(sim::DspProgram::NoProgram);
  Sim().DspSends({0});
  int32_t count = 0;
  EXPECT_EQ(adapter->C2(81, -1, &scans, 1, nullptr, count), 0);
  adapter->Close();
  trace.Clear();
  count = 4;
  // C2 notices the closed device before it tries the lock, so there is no trace line from the lock
  // as with C0 and C1.
  EXPECT_EQ(adapter->C2(81, -1, &scans, 1, data, count), 6);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(Exchanges, BlockWithANegativeVectorSendsNothing) {
  const int32_t scans = 1;
  int32_t data[4] = {};
  int32_t count = 4;
  StartLog();
  // The command word gets these arguments past the first check, so the result is 12 and not 87. No
  // count has been read yet, and the dump's in length is the caller's room of 4; after a count it
  // is the DSP's number.
  EXPECT_EQ(adapter->C2(-1, 5, &scans, 1, data, count), 12);
  EXPECT_EQ(Count(true, sim::kHCVR) + Count(true, sim::kHDATA), 0u);
  EXPECT_THAT(Lines(), ElementsAreArray(FailureDump("[ADAPTER0]::C2:", -1, 5, 1, 4)));
  EXPECT_FALSE(Locked());
  EXPECT_EQ(adapter->SoftwareLock, 0u);
}

TEST_F(Exchanges, BlockRefusedLocks) {
  const int32_t scans = 1;
  int32_t data[4] = {};
  int32_t count = 4;
  Sim().SetHctr(Sim().Hctr() | 0x4000);
  EXPECT_EQ(adapter->C2(81, -1, &scans, 1, data, count), 5);
  EXPECT_THAT(Lines(),
              ElementsAre("[ADAPTER0] HardwareLock: failed with 00000005 last command(00000000) "));
  Sim().SetHctr(Sim().Hctr() & ~0x4000u);
  trace.Clear();

  // Getting the software lock here also shows that the refusal just before left it free. C2 then
  // fails on it with the same 5 as for the hardware lock, and must not keep the hardware lock or
  // change count.
  ASSERT_TRUE(adapter->TakeSoftwareLock());
  EXPECT_EQ(adapter->C2(81, -1, &scans, 1, data, count), 5);
  EXPECT_THAT(Lines(),
              ElementsAre("[ADAPTER0] SoftwareLock: failed with 00000005 last command(00000000) "));
  adapter->ReleaseSoftwareLock();
  EXPECT_FALSE(Locked());
  EXPECT_EQ(count, 4);
}

}  // namespace
