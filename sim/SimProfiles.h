#pragma once
// Board profiles: what a simulated board is (its identity and its memory).
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct BoardProfile {
  std::string Name;            // the key used in KX4_BOARDS=sim:<name>,...
  uint16_t SubsystemVendor = 0x1057;
  uint16_t SubsystemDevice = 0x0001;
  uint8_t PciRevision = 1;
  // Identity registers of the kernel: 0 (bits 8-15 hardware id, bits 0-6
  // model code), 9 (analogue extension id), 10 (digital extension id), 11
  // (firmware version word).
  int32_t Register0 = 0;
  int32_t Register9 = 0;
  int32_t Register10 = 0;
  int32_t Register11 = 0;
  // The two revision words the kernel answers to the revision query.
  int32_t Revision = 0;
  int32_t Revision2 = 0;
  // The kernel identification text, three characters per word.
  std::string KernelId = "KX4 SIM KERNEL";
  // The 7174-byte board information block kept in flash at 0xD01000.
  std::vector<uint8_t> InfoBlock;
};

// The hardware id (register 0, bits 8-15) of the newer hardware generation:
// a 50-MHz board clock, two-slot scan entries and wide counters, and counters
// cleared by mask.
inline constexpr int32_t kNewHardwareId = 194;

// A two-slot board: its scan entries of counters take two words, and so do
// its counter values. The newer hardware generation (hardware id 194) is one,
// and so is any board whose information block carries the wide-counter bit
// of its hardware extensions (bit 2 of the mask's third byte).
bool IsTwoSlot(const BoardProfile& profile);

// The built-in profiles.
const std::vector<BoardProfile>& Profiles();
// The profile of a name, or nullptr.
const BoardProfile* FindProfile(const std::string& name);

}  // namespace sim
