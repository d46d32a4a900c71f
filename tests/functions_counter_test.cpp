// The counter/timer channels on simulated boards: the configuration's
// register traffic per board family and mode, the encoder set-up, the clear
// strobes, counter reads of one and two words, the counter reset, and
// counters that count on the simulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "tests/support/BoardFixture.h"
#include "board/SETTINGS.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/DSPFunctions.h"
#include "sim/SimCounters.h"

namespace {

// One command as the board saw it: its vector and the words the host sent.
struct Cmd {
  int32_t Vector;
  std::vector<int32_t> Words;
  bool operator==(const Cmd&) const = default;
};

void PrintTo(const Cmd& c, std::ostream* os) {
  *os << c.Vector << "(";
  for (size_t i = 0; i < c.Words.size(); ++i) *os << (i ? "," : "") << std::hex << "0x" << c.Words[i] << std::dec;
  *os << ")";
}

Cmd R(int32_t n) { return {66, {n}}; }                  // register read
Cmd W(int32_t n, int32_t v) { return {67, {n, v}}; }    // register write
Cmd In(int32_t line) { return {109, {line, 0}}; }       // digital line made an input

std::vector<Cmd> Cat(std::initializer_list<std::vector<Cmd>> parts) {
  std::vector<Cmd> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Arguments of CT_ConfigChannel after Board and Channel.
struct Config {
  int32_t Mode = 0, Preset = 0, ModeValue = 0, Edge = 0, ClearFlag = 0, HardwareReset = 0,
          EncoderEdge = 0, Interpolation = 0, FinalFlag = 0;
};

class CounterTest : public BoardFixture {
 protected:
  static constexpr int32_t kStandard = 0, kVelta = 1, kCount = 2, kNewGen = 3;

  CounterTest()
      : BoardFixture({Profile("standard"), Profile("velta8"), Profile("rqcount"), Profile("newgen")}) {}

  void Bring(int32_t board) {
    OpenWithKernel(board, static_cast<size_t>(board));
    ASSERT_EQ(DetectBoardExtensions(board), 0);
    TBoardInfo info;
    ReadBoardInfo(board, info);
  }

  // Opens the board, seeds kernel registers and starts logging its traffic.
  void Start(int32_t board, std::initializer_list<std::pair<int, int32_t>> seeds = {}) {
    Bring(board);
    for (const auto& [n, v] : seeds) Sim(board).SetRegister(n, v);
    Sim(board).LogAccesses(true);
    Sim(board).ClearAccessLog();
  }

  int32_t Configure(int32_t board, int32_t channel, const Config& c) {
    return CT_ConfigChannel(board, channel, c.Mode, c.Preset, c.ModeValue, c.Edge, c.ClearFlag, c.HardwareReset,
                            c.EncoderEdge, c.Interpolation, c.FinalFlag);
  }

  // The commands that reached the board since Start, with their out words.
  std::vector<Cmd> Traffic(int32_t board) {
    std::vector<Cmd> cmds;
    for (const sim::Access& a : Sim(static_cast<size_t>(board)).AccessLog()) {
      if (!a.Write) continue;
      if (a.Offset == sim::kHCVR) cmds.push_back({static_cast<int32_t>((a.Value >> 1) & 0x7F), {}});
      if (a.Offset == sim::kHDATA && !cmds.empty()) cmds.back().Words.push_back(static_cast<int32_t>(a.Value & 0xFFFFFF));
    }
    return cmds;
  }
  void ClearTraffic(int32_t board) { Sim(static_cast<size_t>(board)).ClearAccessLog(); }

  const TCounterChannel& Record(int32_t board, int32_t channel) { return CounterChannelTable[board][channel]; }
  sim::SimCounters& Counters(int32_t board) { return Sim(static_cast<size_t>(board)).Counters(); }
};

TEST_F(CounterTest, BoardsNotOpenAndChannelsOutOfRangeTouchNothing) {
  EXPECT_EQ(Configure(kStandard, 0, {}), kNotPossible);
  EXPECT_EQ(CT_ReadCounter(kStandard, 0), kNotPossible);
  EXPECT_EQ(CT_SetupEncoder(kStandard, 0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(CT_ClearCounter(kStandard, 0, 0x10), -1);
  EXPECT_FALSE(CT_Reset(kStandard));
  EXPECT_EQ(Configure(-1, 0, {}), kNotPossible);
  EXPECT_EQ(CT_ReadCounter(16, 0), kNotPossible);
  EXPECT_TRUE(Sim().CommandsTaken().empty());

  Start(kCount);
  CounterChannelTable[kCount][31] = {31, 2, 1, 1};
  for (int32_t channel : {-1, 32, 1000}) {
    EXPECT_EQ(Configure(kCount, channel, {}), kNotPossible) << channel;
    EXPECT_EQ(CT_ReadCounter(kCount, channel), kNotPossible) << channel;
  }
  EXPECT_TRUE(Traffic(kCount).empty());
  const TCounterChannel& r = Record(kCount, 31);
  EXPECT_EQ(std::tuple(r.Channel, r.Mode, r.Enabled, r.Wide), std::tuple(31, 2, 1, 1));
}

// Counter-bank family (model code 28), channel 3: load strobe, both mode
// masks and the level bits rewritten around the channel's bit, then the
// preset register 81 + 2 x 3 and the final flag.
TEST_F(CounterTest, CounterBankModesWriteMasksStrobeAndPreset) {
  const std::vector<Cmd> reads = {R(64), R(65), R(70), R(69)};
  struct Case {
    Config c;
    uint8_t twoSlot;
    std::vector<Cmd> writes;
  } cases[] = {
      {{.Mode = 0, .Preset = 0x123}, 0,
       {W(66, 8), W(67, 1), W(64, 0xA00000), W(65, 0x500000), W(70, 0x000000), W(87, 0x123)}},
      {{.Mode = 1, .ModeValue = 0x456, .Edge = 1, .FinalFlag = 1}, 0,
       {W(66, 8), W(67, 1), W(64, 0xA00008), W(65, 0x500000), W(70, 0x000008), W(87, 0x456), W(69, 0x010008)}},
      {{.Mode = 2, .Preset = 7, .Edge = 1}, 0,
       {W(66, 8), W(67, 1), W(64, 0xA00000), W(65, 0x500008), W(70, 0x000008)}},
      {{.Mode = 3, .ModeValue = 7, .FinalFlag = 2}, 0,
       {W(66, 8), W(67, 1), W(64, 0xA00008), W(65, 0x500008), W(70, 0x000000)}},
      {{.Mode = 0, .Preset = 0x12345678}, 1,
       {W(66, 8), W(67, 1), W(64, 0xA00000), W(65, 0x500000), W(70, 0), W(87, 0x345678), W(87, 0x12)}},
      {{.Mode = 1, .ModeValue = 0x654321}, 1,
       {W(66, 8), W(67, 1), W(64, 0xA00008), W(65, 0x500000), W(70, 0), W(87, 0x654321), W(87, 0x654321)}},
  };
  Start(kCount);
  for (const Case& k : cases) {
    for (const auto& [n, v] : {std::pair{64, 0xA00008}, {65, 0x500000}, {70, 0x000008}, {69, 0x010000}}) {
      Sim(kCount).SetRegister(n, v);
    }
    BoardSettings[kCount].TwoSlot = k.twoSlot;
    ClearTraffic(kCount);
    EXPECT_EQ(Configure(kCount, 3, k.c), 0) << "mode " << k.c.Mode;
    EXPECT_EQ(Traffic(kCount), Cat({reads, k.writes})) << "mode " << k.c.Mode << ", two-slot " << int{k.twoSlot};
    for (const Cmd& w : k.writes) {
      if (w.Vector != 67) continue;
      int32_t last = 0;
      for (const Cmd& x : k.writes) {
        if (x.Words[0] == w.Words[0]) last = x.Words[1];
      }
      EXPECT_EQ(Sim(kCount).Register(w.Words[0]), last) << "register " << w.Words[0] << " in the kernel";
    }
    const TCounterChannel& r = Record(kCount, 3);
    EXPECT_EQ(std::tuple(r.Channel, r.Mode, r.Enabled, r.Wide), std::tuple(3, k.c.Mode, 1, k.twoSlot));
  }
}

TEST_F(CounterTest, CounterBankIgnoresVariantFourAndRefusesWhatItCannotSet) {
  Start(kCount);
  const std::vector<Cmd> reads = {R(64), R(65), R(70), R(69)};
  struct Case {
    int32_t channel, mode, result;
    uint8_t enabled;
  } cases[] = {
      {9, 4, 0, 1},                // accepted without a write
      {30, 4, 0, 1},               // any channel
      {9, 6, kNotPossible, 1},   // an unknown mode keeps the enabled mark
      {9, -1, kNotPossible, 1},
      {24, 0, kNotPossible, 0},  // the channel bit lies beyond the 24-bit word
      {12, 5, kNotPossible, 0},  // so does the encoder's interpolation field
  };
  for (const Case& k : cases) {
    ClearTraffic(kCount);
    EXPECT_EQ(Configure(kCount, k.channel, {.Mode = k.mode}), k.result) << k.channel << "/" << k.mode;
    EXPECT_EQ(Traffic(kCount), reads) << k.channel << "/" << k.mode;
    const TCounterChannel& r = Record(kCount, k.channel);
    EXPECT_EQ(std::tuple(r.Channel, r.Mode, r.Enabled), std::tuple(k.channel, k.mode & 0xFF, k.enabled));
  }
  ClearTraffic(kCount);
  EXPECT_EQ(Configure(kCount, 11, {.Mode = 5, .Interpolation = 0}), 0) << "the last field fits";
  EXPECT_EQ(Traffic(kCount).back(), W(74, 0x800000));
}

TEST_F(CounterTest, CounterBankEncoderWritesLevelStrobeResetEdgeAndInterpolation) {
  Start(kCount, {{70, 0x000004}, {71, 0xFF0000}, {72, 0x000000}, {74, 0x000030}});
  EXPECT_EQ(Configure(kCount, 2, {.Mode = 5, .Edge = 0, .ClearFlag = 1, .HardwareReset = 1, .EncoderEdge = 1,
                                   .Interpolation = 1}),
            0);
  EXPECT_EQ(Traffic(kCount),
            (std::vector<Cmd>{R(64), R(65), R(70), R(69), R(70), W(70, 0x000000), W(66, 4), W(67, 1), R(72),
                              W(72, 0x000000), R(71), W(71, 0xFF0004), R(74), W(74, 0x000010)}));

  // Interpolation 0, 1, 2 give the fields 2, 1, 0; any other value 0.
  for (const auto& [interpolation, field] : {std::pair{0, 2}, {1, 1}, {2, 0}, {7, 0}}) {
    ClearTraffic(kCount);
    EXPECT_EQ(Configure(kCount, 2, {.Mode = 5, .Edge = 1, .HardwareReset = 0, .Interpolation = interpolation}), 0);
    const std::vector<Cmd> t = Traffic(kCount);
    ASSERT_EQ(t.size(), 12u);
    EXPECT_EQ(t[4], R(70));
    EXPECT_EQ(t[5], W(70, 0x000004));
    EXPECT_EQ(t[7], W(72, 0x000004)) << "hardware reset input off";
    EXPECT_EQ(t[9], W(71, 0xFF0000));
    EXPECT_EQ(t[11], W(74, field << 4)) << interpolation;
  }
}

// Model code 42: channels 0..4 belong to the first bank, 5 and up to the
// second bank, which works at bit Channel - 5 and has no load strobe.
TEST_F(CounterTest, SecondBankOfModel42) {
  Start(kVelta, {{176, 0x000004}, {177, 0}, {182, 0}, {181, 0x100000}});
  EXPECT_EQ(Configure(kVelta, 4, {.Mode = 2}), 0);
  EXPECT_EQ(Traffic(kVelta).front(), R(64));

  ClearTraffic(kVelta);
  EXPECT_EQ(Configure(kVelta, 7, {.Mode = 2, .Preset = 9, .Edge = 1, .FinalFlag = 1}), 0);
  EXPECT_EQ(Traffic(kVelta), (std::vector<Cmd>{R(176), R(177), R(182), R(181), W(176, 0), W(177, 4), W(182, 4),
                                               W(181, 0x100004)}));

  // Presets of the second bank go to 81 + 2 x (Channel - 5), once even where
  // counters are wide.
  BoardSettings[kVelta].TwoSlot = 1;
  ClearTraffic(kVelta);
  EXPECT_EQ(Configure(kVelta, 8, {.Mode = 0, .Preset = 0x12345678}), 0);
  EXPECT_EQ(Traffic(kVelta).back(), W(87, 0x345678)) << "the host sends 0x12345678; the DSP word keeps 24 bits";
  EXPECT_EQ(Traffic(kVelta).size(), 8u);
  ClearTraffic(kVelta);
  EXPECT_EQ(Configure(kVelta, 5, {.Mode = 1, .ModeValue = 0x777}), 0);
  EXPECT_EQ(Traffic(kVelta).back(), W(81, 0x777));

  // The wide flag follows the digital extension id, not the two-slot flag.
  for (const auto& [id, wide] : {std::pair{0x5804u, 1}, {0x58F4u, 1}, {0x5805u, 0}, {0x5904u, 0}, {0u, 0}}) {
    BoardSettings[kVelta].DigitalExtensionId = id;
    BoardSettings[kVelta].TwoSlot = static_cast<uint8_t>(1 - wide);
    EXPECT_EQ(Configure(kVelta, 5, {.Mode = 0}), 0);
    EXPECT_EQ(Record(kVelta, 5).Wide, wide) << std::hex << id;
    EXPECT_EQ(Configure(kVelta, 0, {.Mode = 0}), 0);
    EXPECT_EQ(Record(kVelta, 0).Wide, 1 - wide) << "first bank: the two-slot flag";
  }

  // Only the low 8 bits of the mode count here.
  ClearTraffic(kVelta);
  EXPECT_EQ(Configure(kVelta, 9, {.Mode = 0x104}), 0);
  EXPECT_EQ(Traffic(kVelta).size(), 4u) << "variant 4: reads only";
  EXPECT_EQ(Configure(kVelta, 9, {.Mode = 9}), kNotPossible);
  EXPECT_EQ(Record(kVelta, 9).Enabled, 0);
  EXPECT_EQ(Configure(kVelta, 29, {.Mode = 0}), kNotPossible) << "bit 24 is beyond the register word";
  EXPECT_EQ(Configure(kVelta, 28, {.Mode = 0}), 0);
}

// The second bank's encoder settings are built on words the host keeps for
// the whole process, whatever the registers hold.
// A preset register's number says which channels take their preset from it,
// whatever register the host wrote before: on model code 42, 81 + 2j belongs
// to channels j and j + 5 for j below 5, and to channel j + 5 alone above.
TEST_F(CounterTest, APresetRegisterLoadsTheChannelsItBelongsTo) {
  Start(kVelta);
  for (const int32_t channel : {0, 5, 10}) Counters(kVelta).SetInputRate(channel, 0);
  ASSERT_EQ(Configure(kVelta, 0, {.Mode = 0, .Preset = 100}), 0);
  ASSERT_EQ(Configure(kVelta, 10, {.Mode = 0, .Preset = 300}), 0);
  EXPECT_EQ(CT_ReadCounter(kVelta, 0), 100);
  EXPECT_EQ(CT_ReadCounter(kVelta, 10), 300);
  EXPECT_EQ(CT_ReadCounter(kVelta, 5), 100) << "channel 5 shares channel 0's register";

  ASSERT_EQ(WriteDSPRegister(kVelta, 64, 0), 1);  // a first-bank register last
  ASSERT_EQ(WriteDSPRegister(kVelta, 81 + 2 * 5, 700), 1);
  EXPECT_EQ(CT_ReadCounter(kVelta, 10), 700);
  EXPECT_EQ(CT_ReadCounter(kVelta, 5), 100);

  ASSERT_EQ(Configure(kVelta, 5, {.Mode = 0, .Preset = 500}), 0);
  EXPECT_EQ(CT_ReadCounter(kVelta, 5), 500);
  EXPECT_EQ(CT_ReadCounter(kVelta, 0), 500);
}

TEST_F(CounterTest, SecondBankEncoderWorksOnShadowWords) {
  Start(kVelta, {{182, 0xFFFFFF}, {183, 0xFFFFFF}, {184, 0xFFFFFF}, {186, 0xFFFFFF}});
  const std::vector<Cmd> reads = {R(176), R(177), R(182), R(181)};
  EXPECT_EQ(Configure(kVelta, 6, {.Mode = 5, .Edge = 1, .ClearFlag = 1, .HardwareReset = 0, .EncoderEdge = 1,
                                   .Interpolation = 0}),
            0);
  EXPECT_EQ(Traffic(kVelta), Cat({reads, {W(182, 0x2), W(178, 0x2), W(179, 1), W(184, 0x2), W(183, 0x2),
                                          W(186, 0x8)}}));
  ClearTraffic(kVelta);
  EXPECT_EQ(Configure(kVelta, 5, {.Mode = 5, .HardwareReset = 1, .Interpolation = 1}), 0);
  EXPECT_EQ(Traffic(kVelta), Cat({reads, {W(182, 0x2), W(184, 0x2), W(183, 0x2), W(186, 0x9)}}));

  // The shadow words are back at zero after the reset function.
  ResetCounterTimer();
  ClearTraffic(kVelta);
  EXPECT_EQ(Configure(kVelta, 5, {.Mode = 5, .HardwareReset = 1, .Interpolation = 2}), 0);
  EXPECT_EQ(Traffic(kVelta), Cat({reads, {W(182, 0), W(184, 0), W(183, 0), W(186, 0)}}));
}

// Every other model code: channel 0 keeps its mode in bits 11..13 of
// register 2 and bit 7 of register 64.
TEST_F(CounterTest, ChannelZeroOfTheOtherFamilies) {
  struct Case {
    Config c;
    uint8_t twoSlot;
    int32_t r2, r64;
    std::vector<Cmd> preset;
  } cases[] = {
      {{.Mode = 0, .Preset = 5}, 0, 0x480000, 0x1000, {W(81, 5)}},
      {{.Mode = 1, .ModeValue = 0x99, .Edge = 1}, 0, 0x482800, 0x1000, {W(81, 0x99)}},
      {{.Mode = 2, .Preset = 5}, 0, 0x481000, 0x1000, {}},
      {{.Mode = 3, .Edge = 1}, 0, 0x483800, 0x1000, {}},
      {{.Mode = 4, .Preset = 0x12345678}, 1, 0x480000, 0x1080, {W(81, 0x345678), W(81, 0x12), W(67, 1)}},
      {{.Mode = 4, .Preset = -2}, 0, 0x480000, 0x1080, {W(81, 0xFFFFFE)}},
      {{.Mode = 5, .Preset = 5}, 0, 0x480000, 0x1000, {}},
      {{.Mode = 8, .Preset = 5}, 0, 0x480000, 0x1000, {}},
  };
  Start(kStandard);
  for (const Case& k : cases) {
    Sim().SetRegister(2, 0x483800);
    Sim().SetRegister(64, 0x001080);
    BoardSettings[kStandard].TwoSlot = k.twoSlot;
    ClearTraffic(kStandard);
    EXPECT_EQ(Configure(kStandard, 0, k.c), 0) << "mode " << k.c.Mode;
    EXPECT_EQ(Traffic(kStandard), Cat({{R(2), R(64), W(2, k.r2), W(64, k.r64)}, k.preset})) << "mode " << k.c.Mode;
  }
}

TEST_F(CounterTest, ChannelOneOfTheOtherFamilies) {
  Start(kStandard, {{64, 0x00F8FF}});
  TBoardSettings& s = BoardSettings[kStandard];

  // Its encoder needs the firmware and a board that does not keep its set-up
  // commands; a refusal sends nothing.
  for (const auto& [firmware, keep] : {std::pair{0x21117u, 0}, {0x21118u, 1}}) {
    s.FirmwareVersion = firmware;
    s.KeepSetupCommands = static_cast<uint8_t>(keep);
    EXPECT_EQ(Configure(kStandard, 1, {.Mode = 5}), kNotPossible);
    EXPECT_EQ(Record(kStandard, 1).Enabled, 0);
    EXPECT_TRUE(Traffic(kStandard).empty());
  }
  s.KeepSetupCommands = 0;
  EXPECT_EQ(Configure(kStandard, 1, {.Mode = 5, .Edge = 1, .ClearFlag = 1, .Interpolation = 2}), 0);
  EXPECT_EQ(Traffic(kStandard), (std::vector<Cmd>{In(22), R(64), In(19), In(20), In(21), R(74), W(74, 0xE0)}))
      << "register 64 is not written; no clear on board class 0";
  EXPECT_EQ(Record(kStandard, 1).Enabled, 1);

  // Counting modes: bits 11..15 of register 64, the preset in register 83.
  ClearTraffic(kStandard);
  EXPECT_EQ(Configure(kStandard, 1, {.Mode = 1, .ModeValue = 0x321, .Edge = 0}), 0);
  EXPECT_EQ(Traffic(kStandard), (std::vector<Cmd>{In(22), R(64), W(64, 0x0028FF), W(83, 0x321)}));
  s.TwoSlot = 1;
  ClearTraffic(kStandard);
  EXPECT_EQ(Configure(kStandard, 1, {.Mode = 4, .Preset = 0x7F000001, .Edge = 1}), 0);
  EXPECT_EQ(Traffic(kStandard), (std::vector<Cmd>{In(22), R(64), W(64, 0x0080FF), W(83, 1), W(83, 0x7F)}))
      << "split without a strobe";
}

// Channels 2..5 of the other families are encoder channels; which encoder a
// channel gets depends on the board keeping its set-up commands (K) and on
// the newer hardware with its newer firmware (N).
TEST_F(CounterTest, EncoderChannelsOfTheOtherFamilies) {
  struct Case {
    int32_t channel;
    bool keep, newer;
    int32_t result;
    std::vector<Cmd> writes;  // the encoder's register and the clear
  } cases[] = {
      {2, true, false, 0, {W(74, 0xF8), W(85, 0)}},
      {2, true, true, 0, {W(74, 0xF8), W(66, 0x10), W(67, 0x10)}},
      {2, false, true, 0, {W(72, 0x3E), W(66, 0x20), W(67, 0x20)}},
      {2, false, false, 0, {}},
      {3, true, true, 0, {W(72, 0x3E), W(66, 0x20), W(67, 0x20)}},
      {3, true, false, 0, {}},
      {3, false, true, 0, {}},
      {3, false, false, kNotPossible, {}},
      {4, true, true, 0, {}},
      {4, false, false, kNotPossible, {}},
      {5, true, true, 0, {}},
      {5, true, false, kNotPossible, {}},
      {5, false, true, kNotPossible, {}},
  };
  Start(kStandard);
  TBoardSettings& s = BoardSettings[kStandard];
  s.BoardClass = 2;  // so that the clear writes
  for (const Case& k : cases) {
    s.KeepSetupCommands = k.keep ? 1 : 0;
    s.HardwareId = k.newer ? 194 : 1;
    s.FirmwareVersion = k.newer ? 0x90001 : 0x21118;
    Sim().SetRegister(72, 0);
    Sim().SetRegister(74, 0);
    ClearTraffic(kStandard);
    EXPECT_EQ(Configure(kStandard, k.channel,
                        {.Mode = 5, .Edge = 1, .ClearFlag = 1, .EncoderEdge = 1, .Interpolation = 0}),
              k.result)
        << k.channel << " K " << k.keep << " N " << k.newer;
    std::vector<Cmd> writes;
    for (const Cmd& c : Traffic(kStandard)) {
      if (c.Vector == 67) writes.push_back(c);
    }
    EXPECT_EQ(writes, k.writes) << k.channel << " K " << k.keep << " N " << k.newer;
    EXPECT_EQ(Record(kStandard, k.channel).Enabled, k.result == 0 ? 1 : 0);
  }

  // Firmware 0x90000 is not above the threshold.
  s.KeepSetupCommands = 1;
  s.HardwareId = 194;
  s.FirmwareVersion = 0x90000;
  EXPECT_EQ(Configure(kStandard, 4, {.Mode = 5}), kNotPossible);
  // Other modes, older firmware and channels from 6 on are refused, silently.
  s.FirmwareVersion = 0x90001;
  ClearTraffic(kStandard);
  EXPECT_EQ(Configure(kStandard, 2, {.Mode = 0}), kNotPossible);
  EXPECT_EQ(Configure(kStandard, 6, {.Mode = 5}), kNotPossible);
  EXPECT_EQ(Configure(kStandard, 31, {.Mode = 5}), kNotPossible);
  s.FirmwareVersion = 0x21117;
  EXPECT_EQ(Configure(kStandard, 2, {.Mode = 5}), kNotPossible);
  EXPECT_TRUE(Traffic(kStandard).empty());
}

TEST_F(CounterTest, SetupEncoderBits) {
  Start(kStandard, {{74, 0xFFFFFF}, {72, 0xFFFF00}});
  EXPECT_EQ(CT_SetupEncoder(kStandard, 0, 1, 0, 0, 0, 1), 0);
  EXPECT_EQ(CT_SetupEncoder(kStandard, 1, 0, 1, 1, 1, 1), 0);
  EXPECT_EQ(CT_SetupEncoder(kStandard, 1, 1, 2, 0, 2, 0), 0) << "bit 0 of HardwareReset clear: input off";
  EXPECT_EQ(Traffic(kStandard), (std::vector<Cmd>{In(19), In(20), In(21), R(74), W(74, 0xFFFFEB), R(72),
                                                  W(72, 0xFFFF25), R(72), W(72, 0xFFFF38)}));
  ClearTraffic(kStandard);
  EXPECT_EQ(CT_SetupEncoder(kStandard, 2, 0, 0, 0, 0, 0), -99);
  EXPECT_EQ(CT_SetupEncoder(kStandard, -1, 0, 0, 0, 0, 0), -99);
  EXPECT_TRUE(Traffic(kStandard).empty());
}

TEST_F(CounterTest, ClearCounterOnlyOnBoardClassTwo) {
  Start(kCount);  // class 2, hardware id 1: a zero preset
  EXPECT_EQ(CT_ClearCounter(kCount, 3, 0x10), -1);
  EXPECT_EQ(CT_ClearCounter(kCount, 40, 0x10), -1) << "no preset register: nothing written";
  EXPECT_EQ(Traffic(kCount), (std::vector<Cmd>{W(87, 0)}));

  Start(kNewGen);  // class 2, hardware id 194: the clear mask, twice
  EXPECT_EQ(CT_ClearCounter(kNewGen, 3, 0x20), -1);
  EXPECT_EQ(Traffic(kNewGen), (std::vector<Cmd>{W(66, 0x20), W(67, 0x20)}));

  Start(kStandard);  // class 0
  EXPECT_EQ(CT_ClearCounter(kStandard, 3, 0x10), -1);
  EXPECT_TRUE(Traffic(kStandard).empty());
}

TEST_F(CounterTest, WideValuesJoinAroundBit23) {
  struct Case {
    int32_t first, second, value;
  } cases[] = {
      {0x801234, 0x005678, 0x12345678},
      {0x001234, 0x005678, 0x56781234},
      {static_cast<int32_t>(0xFFFFFFFF), 0x00ABCD, static_cast<int32_t>(0xFFFFABCD)},  // sign-extended words
      {0x7FFFFF, 0x7F0001, 0x0001FFFF},
  };
  for (const Case& k : cases) EXPECT_EQ(JoinWideCounterWords(k.first, k.second), k.value) << std::hex << k.first;
}

TEST_F(CounterTest, ReadsOneWordSignExtendedOrTwoWordsJoined) {
  Start(kStandard);
  Counters(kStandard).SetInputRate(0, 0);
  ASSERT_EQ(Configure(kStandard, 0, {.Mode = 0, .Preset = -5}), 0);
  ClearTraffic(kStandard);
  EXPECT_EQ(CT_ReadCounter(kStandard, 0), -5);
  EXPECT_EQ(Traffic(kStandard), (std::vector<Cmd>{{106, {0}}}));

  Start(kNewGen);
  ASSERT_EQ(BoardSettings[kNewGen].TwoSlot, 1);
  Counters(kNewGen).SetInputRate(0, 0);
  ASSERT_EQ(Configure(kNewGen, 0, {.Mode = 0, .Preset = 0x56781234}), 0);
  EXPECT_EQ(Counters(kNewGen).Words(0, Now()), (std::vector<int32_t>{0x001234, 0x005678}));
  EXPECT_EQ(CT_ReadCounter(kNewGen, 0), 0x56781234);
  ASSERT_EQ(Configure(kNewGen, 0, {.Mode = 0, .Preset = 0x12345678}), 0);
  Counters(kNewGen).HighWordFirst = true;
  EXPECT_EQ(Counters(kNewGen).Words(0, Now()), (std::vector<int32_t>{0x801234, 0x005678}));
  EXPECT_EQ(CT_ReadCounter(kNewGen, 0), 0x12345678);

  // The board-wide flag decides the answer's length, not the channel's record.
  CounterChannelTable[kNewGen][0].Wide = 0;
  EXPECT_EQ(CT_ReadCounter(kNewGen, 0), 0x12345678);

  // A failed exchange.
  allowViolations = true;
  Sim(kNewGen).Fault().StopAfterWords = 0;
  EXPECT_EQ(CT_ReadCounter(kNewGen, 0), kNotPossible);
}

TEST_F(CounterTest, ResetClearsRecordsAndTheScanListHeader) {
  Start(kStandard);
  ASSERT_EQ(Configure(kStandard, 0, {.Mode = 1}), 0);
  CounterChannelTable[kStandard][7] = {7, 3, 1, 1};
  TADScanList& list = ADScanLists[kStandard];
  list.SoftwareMode = 1;
  list.SoftwareDivider = 4;
  list.AllSingle = 0;
  list.ConversionsPerScan = 12;
  list.EntryCount = 5;
  list.Entries[0].Channel = 9;
  TBoardSettings& s = BoardSettings[kStandard];
  s.EntriesPerScan = 5;
  s.SecondSlotEntries = 2;
  for (int32_t& c : s.BankCounts) c = 3;
  MeasurementStates[kStandard] = {kMeasurementConfigured, 5};

  const auto check = [&] {
    for (const TCounterChannel& r : CounterChannelTable[kStandard]) {
      EXPECT_EQ(std::tuple(r.Channel, r.Mode, r.Enabled), std::tuple(0, 0, 0));
    }
    EXPECT_EQ(CounterChannelTable[kStandard][7].Wide, 1) << "wide flags stay";
    EXPECT_EQ(std::tuple(list.SoftwareMode, list.SoftwareDivider, list.AllSingle, list.ConversionsPerScan,
                         list.EntryCount),
              std::tuple(0, 256, 1, 0, 0));
    EXPECT_EQ(list.Entries[0].Channel, 9) << "entries stay";
    for (int32_t c : s.BankCounts) EXPECT_EQ(c, 0);
    EXPECT_EQ(std::tuple(s.EntriesPerScan, s.SecondSlotEntries), std::tuple(5, 2));
    EXPECT_EQ(MeasurementStates[kStandard].State, kMeasurementConfigured);
    EXPECT_EQ(MeasurementStates[kStandard].ChannelCount, 5);
  };
  EXPECT_TRUE(CT_Reset(kStandard));
  EXPECT_EQ(Counters(kStandard).Resets(), 1);
  check();

  // A failed exchange still clears the host side.
  allowViolations = true;
  ASSERT_EQ(Configure(kStandard, 0, {.Mode = 1}), 0);
  list.EntryCount = 5;
  Sim().Fault().StopAfterWords = 0;
  EXPECT_FALSE(CT_Reset(kStandard));
  check();
}

// A board that answers set-up commands itself resets its counters without
// the DSP once it also answers 118 locally.
TEST_F(CounterTest, ResetOnABoardThatAnswersLocally) {
  Start(kCount);
  ASSERT_EQ(BoardSettings[kCount].EmulateCommands, 1);
  BoardSettings[kCount].KeepSetupCommands = 0;
  EXPECT_TRUE(CT_Reset(kCount));
  EXPECT_TRUE(Traffic(kCount).empty());
  BoardSettings[kCount].KeepSetupCommands = 1;
  EXPECT_TRUE(CT_Reset(kCount));
  EXPECT_EQ(Counters(kCount).Resets(), 1);
}

// --- counters that count ----------------------------------------------------

// The simulated inputs pulse at a rate per channel; each mode turns them into
// its value, and what the host reads is what the board shows at that moment.
TEST_F(CounterTest, ModesCountOnTheSimulatedBoard) {
  Start(kCount);
  Counters(kCount).SetInputRate(3, 2000);
  // The value read lies between what the board showed just before and just
  // after the read.
  const auto after = [&](uint64_t micros) {
    clock.Advance(micros);
    const int64_t before = Counters(kCount).Value(3, Now());
    const int32_t v = CT_ReadCounter(kCount, 3);
    const int64_t later = Counters(kCount).Value(3, Now());
    EXPECT_GE(v, std::min(before, later));
    EXPECT_LE(v, std::max(before, later));
    return v;
  };

  ASSERT_EQ(Configure(kCount, 3, {.Mode = 0, .Preset = 100}), 0);
  const int32_t start = after(0);
  EXPECT_GE(start, 100);
  EXPECT_NEAR(after(500000) - start, 1000, 10) << "2000 pulses per second, half a second";

  ASSERT_EQ(Configure(kCount, 3, {.Mode = 1, .ModeValue = 1000}), 0);
  EXPECT_EQ(after(123456), 2000) << "frequency in Hz";

  ASSERT_EQ(Configure(kCount, 3, {.Mode = 2}), 0);
  const int32_t t0 = after(0);
  EXPECT_NEAR(after(250000) - t0, 250000, 5000) << "a timer in microseconds";

  // Variants 2 and 3 write no preset: they start from the last one.
  ASSERT_EQ(Configure(kCount, 3, {.Mode = 0, .Preset = 5000}), 0);
  ASSERT_EQ(Configure(kCount, 3, {.Mode = 3}), 0);
  const int32_t d0 = after(0);
  EXPECT_NEAR(d0, 5000, 40);
  EXPECT_NEAR(after(1000000) - d0, -2000, 40) << "counts down";

  // An encoder: quadrature steps at a quarter of the input rate, 1x or 4x.
  ASSERT_EQ(Configure(kCount, 3, {.Mode = 5, .ClearFlag = 1, .Interpolation = 0}), 0);
  const int32_t e0 = after(0);
  EXPECT_NEAR(after(1000000) - e0, 500, 5) << "1x";
  ASSERT_EQ(Configure(kCount, 3, {.Mode = 5, .ClearFlag = 1, .Interpolation = 2}), 0);
  const int32_t e1 = after(0);
  EXPECT_NEAR(after(1000000) - e1, 2000, 10) << "4x";

  // Back to pulse counting from the preset.
  ASSERT_EQ(Configure(kCount, 3, {.Mode = 0, .Preset = 7}), 0);
  EXPECT_NEAR(after(0), 7, 10);

  // The counter reset starts every count again from zero.
  clock.Advance(1000000);
  ASSERT_TRUE(CT_Reset(kCount));
  EXPECT_NEAR(after(0), 0, 10);
}

TEST_F(CounterTest, WideCounterCountsPastTwentyFourBits) {
  Start(kNewGen);
  Counters(kNewGen).SetInputRate(0, 1000);
  ASSERT_EQ(Configure(kNewGen, 0, {.Mode = 0, .Preset = 0x00FFFFF0}), 0);
  EXPECT_EQ(Traffic(kNewGen).back(), W(67, 1)) << "the wide preset is strobed in";
  clock.Advance(100000);
  const int64_t before = Counters(kNewGen).Value(0, Now());
  const int32_t v = CT_ReadCounter(kNewGen, 0);
  EXPECT_GT(before, 0x01000000);
  EXPECT_GE(v, before);
  EXPECT_LE(v, Counters(kNewGen).Value(0, Now()));

  // One-word boards wrap at 24 bits, sign-extended.
  Start(kStandard);
  Counters(kStandard).SetInputRate(0, 1000);
  ASSERT_EQ(Configure(kStandard, 0, {.Mode = 0, .Preset = 0x7FFFF0}), 0);
  clock.Advance(100000);
  EXPECT_LT(CT_ReadCounter(kStandard, 0), 0);
}

// The encoders of the other families show on the channels the board's
// variant gives them: this board keeps its set-up commands, so encoder 0
// shows on channel 2.
TEST_F(CounterTest, EncoderOfTheOtherFamiliesCounts) {
  Start(kStandard);
  ASSERT_EQ(BoardSettings[kStandard].KeepSetupCommands, 1);
  BoardSettings[kStandard].FirmwareVersion = 0x21118;
  Counters(kStandard).SetInputRate(2, 4000);
  EXPECT_EQ(CT_ReadCounter(kStandard, 2), 0) << "no encoder yet";
  ASSERT_EQ(Configure(kStandard, 2, {.Mode = 5, .Interpolation = 1}), 0);
  const int32_t e0 = CT_ReadCounter(kStandard, 2);
  clock.Advance(1000000);
  EXPECT_NEAR(CT_ReadCounter(kStandard, 2) - e0, 2000, 10) << "2x";
}

}  // namespace
