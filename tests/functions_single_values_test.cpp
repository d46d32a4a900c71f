// Single A/D reads, D/A output, volts and codes, kernel register access and
// the converter bits of register 2, on simulated boards of every register
// layout; the reads are checked against what the board's inputs carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/support/BoardFixture.h"
#include "board/SETTINGS.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/DSPFunctions.h"
#include "sim/SimProfiles.h"
#include "sim/SimSignals.h"

namespace {

// --- volts and codes ------------------------------------------------------------

TEST(VoltsAndCodes, VoltsToCodeRoundsAndLimitsAbove) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float volts;
    int32_t code;
  } cases[] = {
      {1.0f, 52429},     {0.5f, 26214},      {10.0f, 524287},   {9.99998f, 524287},
      {-10.0f, -524288}, {-11.0f, -576717},  {0.0f, 0},         {-1.0f, -52429},
      {11.0f, 524287},   {1e10f, 524287},    {inf, 524287},
      // volts whose product is exactly a half: to the even neighbour
      {10.0f / 1048576, 0}, {30.0f / 1048576, 2}, {50.0f / 1048576, 2}, {-50.0f / 1048576, -2},
      {70.0f / 1048576, 4},
      // no lower limit, but the result stays an Int32
      {-1e10f, std::numeric_limits<int32_t>::min()}, {-inf, std::numeric_limits<int32_t>::min()},
      {nan, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DA_VoltsToCode(c.volts), c.code) << c.volts << " V";
  }
}

TEST(VoltsAndCodes, CodeToVoltsAndBack) {
  EXPECT_FLOAT_EQ(AD_CodeToVolts(52429), 1.0000038f);
  EXPECT_EQ(AD_CodeToVolts(-524288), -10.0f);
  EXPECT_FLOAT_EQ(AD_CodeToVolts(524287), 9.999981f);
  EXPECT_EQ(AD_CodeToVolts(0), 0.0f);
  EXPECT_EQ(AD_CodeToVolts(262144), 5.0f);
  // A 32-bit float carries every converter code exactly enough to get it
  // back, on both sides of zero.
  for (int32_t code = -524288; code <= 524287; code += 97) {
    ASSERT_EQ(DA_VoltsToCode(AD_CodeToVolts(code)), code);
  }
}

// --- boards -----------------------------------------------------------------------

// A board of model code 74: the second register layout without the board
// class 1 profile around it.
sim::BoardProfile Model74() {
  sim::BoardProfile p = *sim::FindProfile("standard");
  p.Name = "model74";
  p.Register0 = (1 << 8) | 74;
  return p;
}

class SingleValuesTest : public BoardFixture {
 protected:
  static constexpr int32_t kStandard = 0, kVelta = 1, kNewGen = 2, kEmulating = 3, kModel74 = 4;

  SingleValuesTest()
      : BoardFixture({Profile("standard"), Profile("velta8"), Profile("newgen"), Profile("rqcount"), Model74()}) {}

  // Opened with its kernel running and its settings filled as an open does.
  void Bring(int32_t board) {
    OpenWithKernel(board, static_cast<size_t>(board));
    ASSERT_EQ(DetectBoardExtensions(board), 0);
    TBoardInfo info;
    ReadBoardInfo(board, info);
  }


  size_t CommandsTaken(size_t board = 0) { return Sim(board).CommandsTaken().size(); }

  // The window's volts of a raw code: the range offset and factor undone.
  static double WindowVolts(int32_t raw, int32_t gain, int32_t bipolar) {
    double factor = 1.0 / (1 << gain);
    double offset = 0.0;
    if (bipolar == 0) {
      offset = 10.0;
      factor /= 2;
    }
    return (AD_CodeToVolts(raw) + offset) * factor;
  }

  // One potentiometer word through registers 30 and 31 as the trim sends it.
  void SendPotWord(int32_t board, int32_t word) {
    const int32_t r = ReadDSPRegister(board, 30) & ~0x200000;
    ASSERT_EQ(WriteDSPRegister(board, 30, r | 0x200000), 1);
    ASSERT_EQ(WriteDSPRegister(board, 31, word), 1);
    ASSERT_EQ(WriteDSPRegister(board, 30, r), 1);
  }
};

TEST_F(SingleValuesTest, NothingIsSentToABoardThatIsNotOpen) {
  int32_t value = 1234;
  EXPECT_EQ(AD_ReadSingle(kStandard, 0, 0, 0, 1), 0);
  EXPECT_EQ(AD_ReadSingleEx(kStandard, 0, 0, 0, 1, value), -1);
  EXPECT_EQ(value, 1234);
  EXPECT_FALSE(DA_SetValue(kStandard, 0, 100));
  EXPECT_EQ(ReadDSPRegister(kStandard, 2), 0);
  EXPECT_EQ(WriteDSPRegister(kStandard, 2, 1), kNotPossible);
  EXPECT_FALSE(AD_SetInputMode(kStandard, 1));
  EXPECT_EQ(AD_SetResolution(kStandard, 1), kNotPossible);
  EXPECT_EQ(DA_SetResolution(kStandard, 1), kNotPossible);
  EXPECT_EQ(AD_ReadSingle(-1, 0, 0, 0, 1), 0);
  EXPECT_EQ(AD_ReadSingleEx(16, 0, 0, 0, 1, value), -1);
  EXPECT_EQ(CommandsTaken(), 0u);
}

TEST_F(SingleValuesTest, SingleReadWordsAndArgumentChecks) {
  Bring(kStandard);
  Sim().LogAccesses(true);
  const struct {
    int32_t gain, bipolar;
    int32_t result;  // of the checked read
    int32_t range;   // range code sent, when sent
  } cases[] = {
      {0, 1, 0, 0x00}, {1, 1, 0, 0x20}, {2, 0, 0, 0xC0}, {3, 1, 0, 0x60}, {3, 0, 0, 0xE0},
      {0, 2, 0, 0x80},  // bit 0 of Bipolar clear: unipolar
      {1, 3, 0, 0x20},
      {7, 1, -2, 0}, {4, 0, -2, 0}, {0, 4, -2, 0}, {-1, 1, -2, 0}, {0, -1, -2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "gain " << c.gain << ", bipolar " << c.bipolar);
    int32_t value = 0x7777;
    const size_t before = CommandsTaken();
    EXPECT_EQ(AD_ReadSingleEx(kStandard, 5, 2, c.gain, c.bipolar, value), c.result);
    if (c.result == 0) {
      EXPECT_EQ(WordsSentWith(104), (std::vector<int32_t>{5, c.range, 2}));
      EXPECT_EQ(value, Sim().Signals().InputCode(5, c.range, Sim().Signals().LastSingleReadMicros()));
    } else {
      EXPECT_EQ(CommandsTaken(), before) << "nothing sent";
      EXPECT_EQ(value, 0x7777);
    }
  }
  // The plain read sends a gain outside 0..3 as gain 0.
  AD_ReadSingle(kStandard, 9, 0, 7, 1);
  EXPECT_EQ(WordsSentWith(104), (std::vector<int32_t>{9, 0x00, 0}));
  AD_ReadSingle(kStandard, 9, 1, -3, 0);
  EXPECT_EQ(WordsSentWith(104), (std::vector<int32_t>{9, 0x80, 1}));
}

TEST_F(SingleValuesTest, InputsReadBackTheOutputsInEveryRange) {
  Bring(kStandard);
  AD_SetResolution(kStandard, 1);
  DA_SetResolution(kStandard, 1);
  ASSERT_TRUE(DA_SetValue(kStandard, 3, DA_VoltsToCode(1.0f)));
  ASSERT_TRUE(DA_SetValue(kStandard, 4, DA_VoltsToCode(-0.75f)));
  clock.Advance(1234567);
  for (int32_t gain = 0; gain <= 3; ++gain) {
    for (int32_t bipolar = 0; bipolar <= 1; ++bipolar) {
      SCOPED_TRACE(testing::Message() << "gain " << gain << ", bipolar " << bipolar);
      const int32_t range = (gain << 5) | (bipolar == 0 ? 0x80 : 0);
      const int32_t raw = AD_ReadSingle(kStandard, 3, 0, gain, bipolar);
      const uint64_t at = Sim().Signals().LastSingleReadMicros();
      EXPECT_LE(at, Now());
      EXPECT_EQ(raw, Sim().Signals().InputCode(3, range, at)) << "single read and scan agree";
      // The wave and the ground offset stay within 7 mV.
      EXPECT_NEAR(WindowVolts(raw, gain, bipolar), 1.0, 0.008);
      // Input 11 reads output 3 through the loopback as well.
      EXPECT_NEAR(WindowVolts(AD_ReadSingle(kStandard, 11, 0, gain, bipolar), gain, bipolar), 1.0, 0.008);
    }
    int32_t value = 0;
    ASSERT_EQ(AD_ReadSingleEx(kStandard, 4, 0, gain, 1, value), 0);
    EXPECT_NEAR(WindowVolts(value, gain, 1), -0.75, 0.008);
    // A negative input on a unipolar range reads its bottom, 0 V.
    EXPECT_EQ(AD_ReadSingle(kStandard, 4, 0, gain, 0), -524288);
  }
  // Beyond the range the converter saturates.
  ASSERT_TRUE(DA_SetValue(kStandard, 3, DA_VoltsToCode(6.0f)));
  EXPECT_EQ(AD_ReadSingle(kStandard, 3, 0, 2, 1), 524287);
  EXPECT_EQ(AD_ReadSingle(kStandard, 3, 0, 1, 0), 524287);
}

TEST_F(SingleValuesTest, EachInputCarriesASmallWaveOfItsOwn) {
  Bring(kStandard);
  AD_SetResolution(kStandard, 1);
  std::vector<int32_t> a, b;
  for (int step = 0; step < 20; ++step) {
    clock.Advance(73000);
    a.push_back(AD_ReadSingle(kStandard, 0, 0, 0, 1));
    b.push_back(AD_ReadSingle(kStandard, 8, 0, 0, 1));
    for (int32_t raw : {a.back(), b.back()}) EXPECT_NEAR(AD_CodeToVolts(raw), 0.0, 0.0075);
  }
  EXPECT_NE(a, b) << "inputs 0 and 8 share output 0 but not their wave";
  EXPECT_NE(*std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()));
}

TEST_F(SingleValuesTest, ConverterSettingsShowInTheReadings) {
  Bring(kStandard);
  ASSERT_TRUE(DA_SetValue(kStandard, 1, 0x1234F));
  AD_SetResolution(kStandard, 0);
  for (int step = 0; step < 10; ++step) {
    clock.Advance(51000);
    EXPECT_EQ(AD_ReadSingle(kStandard, 1, 0, 0, 1) & 0xFF, 0) << "12 bits";
  }
  AD_SetResolution(kStandard, 1);
  DA_SetResolution(kStandard, 1);
  const sim::SimSignals& inputs = Sim().Signals();
  const uint64_t t = Now();
  const int32_t singleEnded = inputs.InputCode(1, 0, t);
  ASSERT_TRUE(AD_SetInputMode(kStandard, 1));
  const int32_t differential = inputs.InputCode(1, 0, t);
  EXPECT_NEAR(AD_CodeToVolts(singleEnded - differential), sim::SimSignals::kGroundOffset, 0.00002);
  // The D/A converter drops the low 4 bits of its code at 16 bits.
  DA_SetResolution(kStandard, 0);
  EXPECT_NEAR(inputs.InputCode(1, 0, t), differential - 0xF, 1);
  const int32_t raw = AD_ReadSingle(kStandard, 1, 0, 0, 1);
  EXPECT_EQ(raw, inputs.InputCode(1, 0, inputs.LastSingleReadMicros()));
}

// What the inputs show at one moment, before and after trim words sent
// through the kernel registers.
TEST_F(SingleValuesTest, TrimWordsMoveTheInputs) {
  Bring(kStandard);
  AD_SetResolution(kStandard, 1);
  ASSERT_TRUE(DA_SetValue(kStandard, 0, DA_VoltsToCode(1.0f)));
  ASSERT_TRUE(DA_SetValue(kStandard, 2, DA_VoltsToCode(1.0f)));
  const sim::SimSignals& inputs = Sim().Signals();
  const uint64_t t = Now();
  const auto volts = [&](int32_t channel, int32_t range) { return AD_CodeToVolts(inputs.InputCode(channel, range, t)); };
  const double in2 = volts(2, 0x00), in0 = volts(0, 0x00), in2Unipolar = volts(2, 0x80);
  constexpr double step = sim::SimSignals::kOffsetPerStep;
  constexpr double code = 1 / 52428.8;

  // A word written to register 31 without the select bit reaches no wiper.
  ASSERT_EQ(WriteDSPRegister(kStandard, 31, 168 | (0 << 8) | (128 << 10)), 1);
  EXPECT_EQ(volts(2, 0x00), in2);

  // The board was trimmed at the factory: at the wipers' start positions it
  // reads 1 V as 1 V (the 5-mV wave and the 2-mV ground offset aside).
  EXPECT_NEAR(in0, 1.0, 0.01);
  EXPECT_NEAR(in2, 1.0, 0.01);
  const int32_t bipolarGain = inputs.Wiper(0, 1), bipolarOffset = inputs.Wiper(0, 2);
  const int32_t daGain = inputs.Wiper(1, 0), daOffset = inputs.Wiper(1, 1);

  // First device wiper 2 (bipolar offset with this converter variant) 40
  // steps up; second device wiper 0 (D/A 0 fine gain) left where it was.
  SendPotWord(kStandard, (bipolarOffset + 40) | (2 << 8) | (daGain << 10) | (0 << 18));
  EXPECT_EQ(inputs.Wiper(0, 2), bipolarOffset + 40);
  EXPECT_NEAR(volts(2, 0x00) - in2, 40 * step, code);
  EXPECT_EQ(volts(2, 0x80), in2Unipolar) << "the unipolar range has its own wipers";
  EXPECT_NEAR(AD_CodeToVolts(AD_ReadSingle(kStandard, 2, 0, 0, 1)), in2 + 40 * step, 0.0005);

  // Second device wiper 1 is D/A output 0's offset: input 0 moves, input 2
  // does not.
  SendPotWord(kStandard, bipolarGain | (1 << 8) | ((daOffset - 30) << 10) | (1 << 18));
  EXPECT_NEAR(volts(0, 0x00) - in0, 40 * step - 30 * step, code);
  EXPECT_NEAR(volts(2, 0x00) - in2, 40 * step, code);
}

TEST_F(SingleValuesTest, OutputWordsAndRefusedOutputs) {
  Bring(kStandard);
  Sim().LogAccesses(true);
  EXPECT_TRUE(DA_SetValue(kStandard, 7, -576717));
  EXPECT_EQ(WordsSentWith(105), (std::vector<int32_t>{7, -576717})) << "written as it is";
  EXPECT_FALSE(DA_SetValue(kStandard, 8, 0)) << "the DSP refuses an output it does not have";
  EXPECT_FALSE(DA_SetValue(kStandard, -1, 0));
}

TEST_F(SingleValuesTest, ExchangeFailuresAreReported) {
  Bring(kStandard);
  Sim().SetHctr(Sim().Hctr() | sim::kHctrLockBit);  // another process holds the board
  int32_t value = 55;
  EXPECT_EQ(AD_ReadSingleEx(kStandard, 0, 0, 0, 1, value), 6);
  EXPECT_EQ(value, 55);
  EXPECT_EQ(AD_ReadSingle(kStandard, 0, 0, 0, 1), 0);
  EXPECT_FALSE(DA_SetValue(kStandard, 0, 1));
  EXPECT_EQ(ReadDSPRegister(kStandard, 11), 0);
  EXPECT_EQ(WriteDSPRegister(kStandard, 11, 1), kNotPossible);
  EXPECT_FALSE(AD_SetInputMode(kStandard, 1));
  EXPECT_EQ(AD_SetResolution(kStandard, 1), 0) << "not reported";
  EXPECT_EQ(DA_SetResolution(kStandard, 1), 0);
}

TEST_F(SingleValuesTest, RegisterAccess) {
  Bring(kStandard);
  EXPECT_EQ(WriteDSPRegister(kStandard, 55, 0x123456), 1);
  EXPECT_EQ(Sim().Register(55), 0x123456);
  EXPECT_EQ(ReadDSPRegister(kStandard, 55), 0x123456);
  Sim().SetRegister(56, 0x800001);
  EXPECT_EQ(ReadDSPRegister(kStandard, 56), static_cast<int32_t>(0xFF800001)) << "sign-extended from bit 23";
  Sim().Fault().RegisterWriteAnswer = 3;
  EXPECT_EQ(WriteDSPRegister(kStandard, 55, 1), kNotPossible);
  EXPECT_EQ(Sim().Register(55), 0x123456);
  // The resolution settings do not report the refused write.
  EXPECT_EQ(AD_SetResolution(kStandard, 1), 0);
  EXPECT_EQ(DA_SetResolution(kStandard, 1), 0);
  EXPECT_FALSE(AD_SetInputMode(kStandard, 1));
  EXPECT_EQ(Sim().Register(2), 0);
}

// Register 2's converter bits in both layouts; every other bit of the
// register is written back as it was.
TEST_F(SingleValuesTest, RegisterTwoBitsPerModelFamily) {
  const struct {
    int32_t board;
    const char* name;
    int inputBit, adBit, daBit;
    bool alt;
    bool sets3;
  } families[] = {
      {kStandard, "model 20", 19, 22, 23, false, false},
      {kVelta, "model 42", 0, 16, 5, true, false},
      {kNewGen, "hardware id 194", 19, 22, 23, false, true},
      {kModel74, "model 74", 0, 16, 5, true, false},
  };
  constexpr int32_t involved = (1 << 0) | (1 << 3) | (1 << 5) | (1 << 15) | (1 << 16) | (1 << 19) | (1 << 22) | (1 << 23);
  constexpr int32_t background = 0x6A5AD6 & ~involved;
  for (const auto& f : families) {
    SCOPED_TRACE(f.name);
    Bring(f.board);
    sim::SimBoard& sim = Sim(static_cast<size_t>(f.board));
    const auto reg = [&] { return sim.Register(2); };
    const int32_t in = 1 << f.inputBit, ad = 1 << f.adBit, da = 1 << f.daBit;
    sim.SetRegister(2, background);

    EXPECT_TRUE(AD_SetInputMode(f.board, 1));
    EXPECT_EQ(reg(), background | in);
    EXPECT_TRUE(AD_SetInputMode(f.board, 3));
    EXPECT_EQ(reg(), background | in);
    EXPECT_TRUE(AD_SetInputMode(f.board, 2)) << "bit 0 of Mode clear: single-ended";
    EXPECT_EQ(reg(), background);

    EXPECT_EQ(DA_SetResolution(f.board, 5), 0);
    EXPECT_EQ(reg(), background | da);
    BoardSettings[f.board].ResolutionOption = 1;
    EXPECT_EQ(AD_SetResolution(f.board, 1), 0);
    const int32_t option = f.alt ? 1 << 15 : 0;
    EXPECT_EQ(reg(), background | da | ad | option);
    BoardSettings[f.board].ResolutionOption = 0;
    EXPECT_EQ(AD_SetResolution(f.board, 0), 0);
    const int32_t bit3 = f.sets3 ? 1 << 3 : 0;
    EXPECT_EQ(reg(), background | da | bit3);
    EXPECT_EQ(AD_SetResolution(f.board, -1), 0);
    EXPECT_EQ(reg(), background | da | ad | bit3) << "bit 3 stays set";
    EXPECT_EQ(DA_SetResolution(f.board, 0), 0);
    EXPECT_EQ(reg(), background | ad | bit3);
  }
}

TEST_F(SingleValuesTest, BoardsThatEmulateCommandsStillConvert) {
  Bring(kEmulating);
  ASSERT_EQ(BoardSettings[kEmulating].EmulateCommands, 1);
  sim::SimBoard& sim = Sim(kEmulating);
  ASSERT_TRUE(DA_SetValue(kEmulating, 1, DA_VoltsToCode(2.0f)));
  AD_SetResolution(kEmulating, 1);
  EXPECT_NEAR(AD_CodeToVolts(AD_ReadSingle(kEmulating, 1, 0, 0, 1)), 2.0, 0.008);
  const auto& taken = sim.CommandsTaken();
  EXPECT_EQ(std::count(taken.begin(), taken.end(), 104), 1);
  EXPECT_EQ(std::count(taken.begin(), taken.end(), 105), 1);
}

}  // namespace
