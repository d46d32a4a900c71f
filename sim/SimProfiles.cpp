#include "sim/SimProfiles.h"

#include "sim/SimFlash.h"

namespace sim {
namespace {

std::vector<uint8_t> Block(const FlashProfile& flash) {
  const BoardInfoBytes bytes = BuildBoardInfoBlock(flash);
  return {bytes.begin(), bytes.end()};
}

// Register 0: hardware id in bits 8-15, model code in bits 0-6.
constexpr int32_t Identity(int32_t hardwareId, int32_t modelCode) { return (hardwareId << 8) | modelCode; }

BoardProfile Make(const char* name, uint16_t subsystem, int32_t hardwareId, int32_t modelCode,
                  const FlashProfile& flash) {
  BoardProfile p;
  p.Name = name;
  p.SubsystemDevice = subsystem;
  p.Register0 = Identity(hardwareId, modelCode);
  p.Register11 = 0x021001;
  p.Revision = 0x040314;
  p.Revision2 = 0x150600;
  p.InfoBlock = Block(flash);
  return p;
}

// The hardware extension mask's third byte in the information block.
constexpr size_t kHardwareExtensionByte2 = kBlockHardwareExtensions + 2;
constexpr uint8_t kWideCounterBit = 0x04;

}  // namespace

bool IsTwoSlot(const BoardProfile& profile) {
  if (((profile.Register0 >> 8) & 0xFF) == kNewHardwareId) return true;
  return profile.InfoBlock.size() > kHardwareExtensionByte2 &&
         (profile.InfoBlock[kHardwareExtensionByte2] & kWideCounterBit) != 0;
}

// One board of each kind the program tells apart: the four board classes, a
// board whose commands are answered without hardware, the four-module board,
// the newer hardware generation, boards with and without calibration, and the
// three A/D converter variants.
const std::vector<BoardProfile>& Profiles() {
  static const std::vector<BoardProfile> profiles = [] {
    std::vector<BoardProfile> p;

    // Board class 0, A/D converter variant 2, hardware revision 2.1: the
    // trims can be stored.
    FlashProfile standard = TypicalFlashProfile();
    p.push_back(Make("standard", 0x0001, 1, 20, standard));

    // Board class 1 (model code 42), converter variant 1 (no end-of-conversion
    // delay), hardware revision 1.0: no calibration.
    FlashProfile velta = TypicalFlashProfile();
    velta.ModelName = velta.CardName = "VELTA-8 PCI";
    velta.AD = {8, 1, 0x0190};
    velta.Revisions[0].Code3 = {0x00, 0x01};
    velta.SerialText = "2012-V0801-0007-1-01";
    p.push_back(Make("velta8", 0x0003, 1, 42, velta));

    // Board class 2 with model code 28: the board answers acquisition
    // commands itself; set-up commands still reach it.
    FlashProfile counter = TypicalFlashProfile();
    counter.ModelName = counter.CardName = "RQ/Count8";
    counter.AD = {0, 3, 0};
    counter.DA = {0, 0, 0};
    counter.CounterA = {8, 2, 0};
    p.push_back(Make("rqcount", 0x0004, 1, 28, counter));

    // The four-module board, board class 3 (model code 58), with its own
    // kernel file.
    FlashProfile zentrix = TypicalFlashProfile();
    zentrix.ModelName = zentrix.CardName = "ZENTRIX/PCI";
    zentrix.AD = {32, 2, 0x0190};
    zentrix.DA = {8, 2, 0x0010};
    p.push_back(Make("zentrix", 0x0005, 1, 58, zentrix));

    // The newer hardware generation (hardware id 194): 50-MHz clock,
    // two-slot scan entries and wide counters, A/D converter variant 3.
    FlashProfile newgen = TypicalFlashProfile();
    newgen.ModelName = newgen.CardName = "vexaPCIe/16/20";
    newgen.AD = {16, 3, 0x0190};
    BoardProfile gen = Make("newgen", 0x0002, kNewHardwareId, 60, newgen);
    gen.Revision = Identity(kNewHardwareId, 60);
    gen.Revision2 = 0x160100;
    p.push_back(gen);
    return p;
  }();
  return profiles;
}

const BoardProfile* FindProfile(const std::string& name) {
  for (const auto& p : Profiles()) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

}  // namespace sim
