// The host-interface registers, the host-command handshake, the DSP reset and
// word and block transfers, against a simulated board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/BoardFixture.h"

namespace {

using ::testing::ElementsAre;

// Opens board 0 before each test and reads back, through the simulator's access log, what the
// adapter did to the registers. Tests call StartLog() ahead of the step they examine, so the
// helpers see that step's accesses.
class HostInterface : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    adapter = &OpenAdapter(0);
    trace.Clear();
  }
  std::vector<sim::Access> Log() { return Sim().AccessLog(); }
  std::vector<uint32_t> Writes(uint32_t offset) {
    std::vector<uint32_t> values;
    for (const auto& a : Sim().AccessLog()) {
      if (a.Write && a.Offset == offset) values.push_back(a.Value);
    }
    return values;
  }
  // Words written to the data register in a row, per run between status reads.
  std::vector<int> WritePasses() {
    // A status read merely ends the run and the next data write opens a new one, so repeated
    // polling adds no zero entry: read, write, write, read, read, write gives {2, 1}.
    std::vector<int> passes;
    bool inPass = false;
    for (const auto& a : Sim().AccessLog()) {
      if (a.Write && a.Offset == sim::kHDATA) {
        if (!inPass) passes.push_back(0);
        inPass = true;
        ++passes.back();
      } else if (!a.Write && a.Offset == sim::kHSTR) {
        inPass = false;
      }
    }
    return passes;
  }
  TDSP56301_PCIAdapter* adapter = nullptr;
};

// A refused offset answers 87 and sets the value to 0, which the preset 12345 makes visible. 0x1C
// has no row because reading it takes a word from the receive path.
TEST_F(HostInterface, RegistersAreServedAtTheirOffsetsOnly) {
  Sim().SetHctr(0x8900);
  const struct {
    int32_t offset;
    int32_t result;
    int32_t value;
  } cases[] = {{0x10, 0, 0x8900}, {0x14, 0, 3}, {0x18, 0, 0}, {0x00, 87, 0},
               {0x04, 87, 0},     {0x0C, 87, 0}, {0x20, 87, 0}, {-0x10, 87, 0}};
  for (const auto& c : cases) {
    int32_t value = 12345;
    EXPECT_EQ(adapter->ReadHostRegister(c.offset, value), c.result) << c.offset;
    EXPECT_EQ(value, c.value) << c.offset;
    if (c.result == 87) {
      EXPECT_EQ(adapter->WriteHostRegister(c.offset, 1), 87) << c.offset;
    }
  }
}

// The three read paths must widen a 24-bit word alike: 0x800000 has bit 23 set and becomes
// 0x800000 - 0x1000000 = -8388608, while 0x7FFFFF stays positive.
TEST_F(HostInterface, DataWordsAreSignExtendedFromBit23) {
  Sim().DspSends({0x800000, 0x7FFFFF, 0x123456});
  int32_t value = 0;
  EXPECT_EQ(adapter->ReadHostRegister(0x1C, value), 0);
  EXPECT_EQ(value, -8388608);
  EXPECT_EQ(adapter->ReadWord(value), 0);
  EXPECT_EQ(value, 0x7FFFFF);
  int32_t block[1] = {0};
  EXPECT_EQ(adapter->ReadBlock(block, 1), 0);
  EXPECT_EQ(block[0], 0x123456);
  EXPECT_EQ(Sim().WordsWaitingForHost(), 0u);
}

TEST_F(HostInterface, WrittenWordsAreNotMasked) {
  Sim().Fault() = {};
  StartLog();
  EXPECT_EQ(adapter->WriteWord(static_cast<int32_t>(0xFF123456)), 0);
  const int32_t block[2] = {static_cast<int32_t>(0xAB000001), -1};
  EXPECT_EQ(adapter->WriteBlock(block, 2), 0);
  EXPECT_THAT(Writes(sim::kHDATA), ElementsAre(0xFF123456u, 0xAB000001u, 0xFFFFFFFFu));
}

TEST_F(HostInterface, WriteBlockFillsTheFifoWhenThePathIsEmpty) {
  // The boot ROM takes every word at once: the path is empty at every pass.
  int32_t words[14];
  words[0] = 100;  // the boot ROM's word count, so it keeps taking words
  for (int i = 1; i < 14; ++i) words[i] = i;
  StartLog();
  EXPECT_EQ(adapter->WriteBlock(words, 14), 0);
  // At most six words follow a status read that reports the path empty, so 14 words split into 6 +
  // 6 + 2.
  EXPECT_THAT(WritePasses(), ElementsAre(6, 6, 2));

  // A path that never reports empty gets one word per pass.
  ASSERT_EQ(adapter->ResetDSP(), 0);
  // The reset just before put the boot ROM back at its start, so words[0] is read as a count
  // again. With this bit forced clear, the ready bit alone grants room, for one word at a time.
  Sim().Fault().HstrForceClear = sim::kHstrTransmitEmpty;
  StartLog();
  EXPECT_EQ(adapter->WriteBlock(words, 14), 0);
  EXPECT_EQ(WritePasses(), std::vector<int>(14, 1));
}

TEST_F(HostInterface, WriteBlockWaitsForRoomInTheFifo) {
  // Slow mode: the DSP takes each word 1 ms after it arrived.
  Sim().Time().TakeDelayMicros = 1000;
  int32_t words[40];
  words[0] = 100;
  for (int i = 1; i < 40; ++i) words[i] = i;
  EXPECT_EQ(adapter->WriteBlock(words, 40), 0);
  EXPECT_EQ(Sim().Violations(), 0);
}

// 1460 is what a wait answers when its limit runs out, here 3 s on a virtual clock that counts
// microseconds. No word may reach the data register before the status allows it.
TEST_F(HostInterface, WriteBlockEndsWhenTheHostMayNeverWrite) {
  Sim().Fault().HstrForceClear = sim::kHstrTransmitReady;
  const int32_t words[3] = {1, 2, 3};
  StartLog();
  const uint64_t start = Now();
  EXPECT_EQ(adapter->WriteBlock(words, 3), 1460);
  EXPECT_GE(Now() - start, 3000000u);
  EXPECT_TRUE(Writes(sim::kHDATA).empty());
  EXPECT_EQ(adapter->WriteWord(1), 1460);
  EXPECT_TRUE(Writes(sim::kHDATA).empty()) << "a timed-out word write writes nothing";
}

// One call drops six words at the most: 10 waiting become 4, then 0. Finding nothing is a success
// too, so the return value does not tell whether words are left.
TEST_F(HostInterface, FlushDropsAtMostSixWords) {
  Sim().DspSends({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(adapter->FlushReceive(), 0);
  EXPECT_EQ(Sim().WordsWaitingForHost(), 4u);
  EXPECT_EQ(adapter->FlushReceive(), 0);
  EXPECT_EQ(Sim().WordsWaitingForHost(), 0u);
  EXPECT_EQ(adapter->FlushReceive(), 0) << "nothing waiting";
}

TEST_F(HostInterface, ReadBlockArguments) {
  EXPECT_EQ(adapter->ReadBlock(nullptr, 0), 0);
  EXPECT_EQ(adapter->ReadBlock(nullptr, 5), 87);
  EXPECT_EQ(adapter->WriteBlock(nullptr, 0), 0);
  EXPECT_EQ(adapter->WriteBlock(nullptr, 5), 87);
  EXPECT_EQ(adapter->TransferError, 0);
}

// Nine accesses for eight words: one status read, then eight data reads with no further look at
// the status.
TEST_F(HostInterface, ReadBlockWaitsOnceThenReadsBackToBack) {
  Sim().DspSends({1, 2, 3, 4, 5, 6, 7, 8});
  int32_t block[8] = {};
  StartLog();
  EXPECT_EQ(adapter->ReadBlock(block, 8), 0);
  EXPECT_THAT(block, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  ASSERT_EQ(Log().size(), 9u);
  EXPECT_EQ(Log()[0].Offset, sim::kHSTR);
  for (size_t i = 1; i < Log().size(); ++i) EXPECT_EQ(Log()[i].Offset, sim::kHDATA);
}

TEST_F(HostInterface, ReadsThatRunOutOfTime) {
  int32_t word = 77;
  uint64_t start = Now();
  EXPECT_EQ(adapter->ReadWord(word), 1460);
  EXPECT_EQ(word, 77);
  EXPECT_GE(Now() - start, 2000000u);
  EXPECT_LT(Now() - start, 2100000u);

  // The block read waits for its first word and no further, so two missing words cost 2 s in total
  // and not 4.
  int32_t block[2] = {5, 5};
  start = Now();
  EXPECT_EQ(adapter->ReadBlock(block, 2), 1460);
  EXPECT_GE(Now() - start, 2000000u);
  EXPECT_LT(Now() - start, 2100000u);
  EXPECT_EQ(adapter->TransferError, 1);
  EXPECT_THAT(block, ElementsAre(5, 5));
}

// Mask 6 is bits 1 and 2. The idle status 3 gives 3 & 6 = 2, which does not match; a waiting word
// raises it to 7, and 7 & 6 = 6 does. The status is filled in on a timeout as well, and waiting
// does not take the word.
TEST_F(HostInterface, WaitStatusNeedsEveryBitOfTheMask) {
  int32_t status = 0;
  EXPECT_EQ(adapter->WaitStatus(status, 6, 1), 1460) << "bit 1 alone is not enough";
  EXPECT_EQ(status & 7, 3);
  Sim().DspSends({9});
  EXPECT_EQ(adapter->WaitStatus(status, 6, 1), 0);
  EXPECT_EQ(status & 7, 7);
  EXPECT_EQ(adapter->WaitReceiveData(status, 1), 0);
}

TEST_F(HostInterface, WaitWithoutLimitWaitsForALateAnswer) {
  // The flash byte store answers only after the DSP has stored the byte.
  Sim().EnterKernel();
  // Seven seconds is beyond the 2 s limit of ReadWord, so reading at once would time out; a limit
  // of 0 waits without end.
  Sim().FlashWriteMicros = 7000000;
  ASSERT_EQ(adapter->SendHostCommandWithWord(115, 16), 0);
  ASSERT_EQ(adapter->WriteWord(0x10), 0);
  ASSERT_EQ(adapter->WriteWord(0xAB), 0);
  int32_t status = 0;
  EXPECT_EQ(adapter->WaitReceiveData(status, 0), 0);
  EXPECT_GE(Now(), 7000000u);
  int32_t answer = -1;
  EXPECT_EQ(adapter->ReadWord(answer), 0);
  EXPECT_EQ(answer, 0);
}

// Receive codes 1 to 4 go to bits 11 and 12 as code - 1, so code 3 gives 2 << 11 = 0x1000.
// Transmit codes use bits 8 and 9 but skip a value: code 2 gives 0x100 and code 3 gives 0x300.
TEST_F(HostInterface, TransferFormats) {
  const struct {
    bool transmit;
    int32_t code;
    int32_t result;
    uint32_t bits;  // of HCTR afterwards, under the format's mask
  } cases[] = {
      {true, 1, 0, 0x000},   {true, 2, 0, 0x100},   {true, 3, 0, 0x300},   {true, 4, 87, 0x100},
      {true, 0, 87, 0x100},  {false, 1, 0, 0x0000}, {false, 2, 0, 0x0800}, {false, 3, 0, 0x1000},
      {false, 4, 0, 0x1800}, {false, 5, 87, 0x0900 & 0x1800},
  };
  for (const auto& c : cases) {
    // Starts from 0xC900, with bits 14 and 15 set and both formats at code 2, so a refused code
    // must leave 0x0100 or 0x0800 under its mask.
    Sim().SetHctr(0xC000 | 0x0900);
    StartLog();
    const int32_t result =
        c.transmit ? adapter->SetTransmitFormat(c.code) : adapter->SetReceiveFormat(c.code);
    EXPECT_EQ(result, c.result) << c.transmit << " " << c.code;
    const uint32_t mask = c.transmit ? 0x0300 : 0x1800;
    EXPECT_EQ(Sim().Hctr() & mask, c.bits) << c.transmit << " " << c.code;
    EXPECT_EQ(Sim().Hctr() & ~mask, (0xC900u & ~mask)) << "other bits kept";
    if (c.result == 87) {
      EXPECT_TRUE(Writes(sim::kHCTR).empty()) << "nothing written";
    }
  }
  // A register that does not keep the bits written.
  Sim().Fault().HctrForgetMask = 0x0200;
  EXPECT_EQ(adapter->SetTransmitFormat(3), 6);
}

TEST_F(HostInterface, HostCommandEncodingAndHandshake) {
  Sim().EnterKernel();
  // The vector is shifted left by one and bit 0 is set as the request: 116 is 0x74, giving 0xE8 |
  // 1 = 0xE9. The top bit of 0x8005 stays in place: 0x8000 | 0x0A | 1 = 0x800B. LastHostCommand
  // keeps the vector as passed.
  const struct {
    int32_t vector;
    uint32_t hcvr;
  } cases[] = {{116, 0xE9}, {67, 0x87}, {0x8005, 0x800B}, {0, 0x01}, {127, 0xFF}, {0x1FF, 0x1FF}};
  for (const auto& c : cases) {
    StartLog();
    EXPECT_EQ(adapter->SendHostCommand(c.vector), 0) << c.vector;
    EXPECT_THAT(Writes(sim::kHCVR), ElementsAre(c.hcvr)) << c.vector;
    EXPECT_EQ(adapter->LastHostCommand, c.vector);
  }
}

TEST_F(HostInterface, AHostCommandThatIsNeverTaken) {
  Sim().Fault().NeverTakesCommand = true;
  uint64_t start = Now();
  EXPECT_EQ(adapter->SendHostCommand(66), 1460) << "written, then not taken";
  EXPECT_GE(Now() - start, 3000000u);
  EXPECT_LT(Now() - start, 3100000u);

  // The previous command still pends: the next one is not written at all.
  StartLog();
  start = Now();
  EXPECT_EQ(adapter->SendHostCommand(116), 1460);
  EXPECT_GE(Now() - start, 3000000u);
  EXPECT_TRUE(Writes(sim::kHCVR).empty());
  // Recorded although it was not written, so after a failure this field names the command
  // attempted, not the one pending.
  EXPECT_EQ(adapter->LastHostCommand, 116);

  int32_t hcvr = 0;
  EXPECT_EQ(adapter->ReadHCVR(hcvr), 0);
  // Still the first command: 66 * 2 + 1 = 0x85, with bit 0 set until the DSP takes it.
  EXPECT_EQ(hcvr, 0x85);
  EXPECT_EQ(adapter->WaitHostCommandDone(1), 1460);
  Sim().Fault().NeverTakesCommand = false;
  EXPECT_EQ(adapter->WaitHostCommandDone(1), 0);
}

// The word 30 selects the register whose content comes back for command 66. Room for the word is
// awaited before the command goes out, hence no command in the second half.
TEST_F(HostInterface, HostCommandWithWord) {
  Sim().EnterKernel();
  Sim().SetRegister(30, 0x123456);
  StartLog();
  ASSERT_EQ(adapter->SendHostCommandWithWord(66, 30), 0);
  EXPECT_THAT(Writes(sim::kHCVR), ElementsAre(0x85u));
  EXPECT_THAT(Writes(sim::kHDATA), ElementsAre(30u));
  int32_t word = 0;
  ASSERT_EQ(adapter->ReadWord(word), 0);
  EXPECT_EQ(word, 0x123456);

  // Stops at the first failing step: no room, so no command at all.
  Sim().Fault().HstrForceClear = sim::kHstrTransmitReady;
  StartLog();
  EXPECT_EQ(adapter->SendHostCommandWithWord(66, 30), 1460);
  EXPECT_TRUE(Writes(sim::kHCVR).empty());
}

TEST_F(HostInterface, ResetSendsTheResetCommandThreeTimesAndTracesTheRegisters) {
  Sim().EnterKernel();
  const uint64_t start = Now();
  EXPECT_EQ(adapter->ResetDSP(), 0);
  EXPECT_GE(Now() - start, 500000u);
  EXPECT_EQ(Sim().Program(), sim::DspProgram::BootRom);
  EXPECT_THAT(Sim().CommandsTaken(), ElementsAre(0x8005, 0x8005, 0x8005));
  // CTR 0x900 is both formats at code 2 without the kernel bit, STR 3 is the idle status, and CVR
  // 0x800A is the written 0x800B after the DSP took it and bit 0 fell.
  const std::string line = "[ADAPTER0] InterfaceState: CTR(00000900) STR(00000003) CVR(0000800A) ";
  EXPECT_THAT(Lines(), ElementsAre(line, line, line));
}

TEST_F(HostInterface, ResetReportsOnlyTheFinalWait) {
  Sim().Fault().NeverTakesCommand = true;
  uint64_t start = Now();
  EXPECT_EQ(adapter->ResetDSP(), 0) << "commands not taken, but the host may write";
  // Three sends of at most 3 + 3 s, with 0.1 s of polling allowance each, plus the 0.5 s pause and
  // its own allowance. A failed send neither ends the sequence nor shows in the result.
  EXPECT_LE(Now() - start, 3 * 6100000u + 600000u);

  Sim().Fault().NeverTakesCommand = false;
  Sim().Fault().HstrForceClear = sim::kHstrTransmitReady;
  start = Now();
  EXPECT_EQ(adapter->ResetDSP(), 1460);
  EXPECT_GE(Now() - start, 3500000u);
  EXPECT_LE(Now() - start, 3600000u);
}

TEST_F(HostInterface, AClosedBoardAnswersSix) {
  adapter->Close();
  trace.Clear();
  StartLog();
  int32_t value = 99;
  int32_t block[1] = {0};
  // The handle is tested ahead of the arguments: SetReceiveFormat(9) answers 6 here, although an
  // invalid code on an open board answers 87.
  const std::vector<std::pair<const char*, std::function<int32_t()>>> operations = {
      {"ReadHostRegister", [&] { return adapter->ReadHostRegister(0x10, value); }},
      {"WriteHostRegister", [&] { return adapter->WriteHostRegister(0x10, 1); }},
      {"WriteHCVR", [&] { return adapter->WriteHCVR(1); }},
      {"WaitHostCommandDone", [&] { return adapter->WaitHostCommandDone(1); }},
      {"SetTransmitFormat", [&] { return adapter->SetTransmitFormat(2); }},
      {"SetReceiveFormat", [&] { return adapter->SetReceiveFormat(9); }},
      {"SendHostCommand", [&] { return adapter->SendHostCommand(66); }},
      {"ResetDSP", [&] { return adapter->ResetDSP(); }},
      {"SendHostCommandWithWord", [&] { return adapter->SendHostCommandWithWord(115, 14); }},
      {"FlushReceive", [&] { return adapter->FlushReceive(); }},
      {"WaitStatus", [&] { return adapter->WaitStatus(value, 2, 1); }},
      {"WaitReceiveData", [&] { return adapter->WaitReceiveData(value, 0); }},
      {"ReadWord", [&] { return adapter->ReadWord(value); }},
      {"WriteWord", [&] { return adapter->WriteWord(1); }},
      {"ReadBlock", [&] { return adapter->ReadBlock(block, 1); }},
      {"WriteBlock", [&] { return adapter->WriteBlock(block, 1); }},
  };
  for (const auto& [name, operation] : operations) EXPECT_EQ(operation(), 6) << name;
  EXPECT_EQ(value, 0) << "the status waits clear their status first";

  // Register reads differ on a closed board: ReadHostRegister leaves the caller's value, while
  // ReadHSTR and ReadHCVR set it to 0.
  value = 99;
  EXPECT_EQ(adapter->ReadHostRegister(0x10, value), 6);
  EXPECT_EQ(value, 99) << "left untouched";
  EXPECT_EQ(adapter->ReadHSTR(value), 6);
  EXPECT_EQ(value, 0);
  value = 99;
  EXPECT_EQ(adapter->ReadHCVR(value), 6);
  EXPECT_EQ(value, 0);
  adapter->InterfaceState();
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(Log().empty()) << "nothing reaches the board";
  EXPECT_EQ(adapter->LastHostCommand, 0) << "a closed board takes no command";
}

}  // namespace
