#pragma once
// The board information block in a simulated board's flash, built from a
// profile of what the board is. The block is 7174 bytes, one per flash word
// from word address 0xD01000 on; numbers are big-endian except the two
// extension masks, which are stored least significant byte first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/SimProtocol.h"

namespace sim {

// Where the trims lie in the block: sixteen big-endian 16-bit values each,
// DAC d slot s at kBlockDACalibration + 2 (4d + s), A/D unit u potentiometer
// p at kBlockADPotentiometers + 2 (4u + p).
inline constexpr size_t kBlockDACalibration = 0xE00;
inline constexpr size_t kBlockADPotentiometers = 0xE90;
// Fields the model reads back: the first descriptor, whose 24-bit numbers
// start at its byte 12; the A/D resource group, whose byte 1 is the converter
// variant; the hardware extension mask, least significant byte first.
inline constexpr size_t kBlockDescriptorA = 42;
inline constexpr size_t kDescriptorNumbers = 12;
inline constexpr size_t kBlockAD = 108;
inline constexpr size_t kResourceType = 1;
inline constexpr size_t kBlockHardwareExtensions = 340;

using BoardInfoBytes = std::array<uint8_t, kBoardInfoSize>;

// One of the three revision groups: three two-byte version codes and a date.
// Texts are stored as given (no century is added to Year).
struct FlashRevision {
  std::array<uint8_t, 2> Code1{};
  std::array<uint8_t, 2> Code2{};
  std::array<uint8_t, 2> Code3{};
  std::string Day;    // 2 bytes
  std::string Month;  // 2 bytes
  std::string Year;   // 4 bytes
};

struct FlashDescriptor {
  std::string TextA;  // 6 bytes
  uint8_t ByteA = 0;
  std::string TextB;  // 4 bytes
  uint8_t ByteB = 0;
  std::array<uint32_t, 6> Numbers{};  // 24 bits each
};

// A resource group: how many, which converter or port type, one parameter.
struct FlashResource {
  uint8_t Count = 0;
  uint8_t Type = 0;
  uint16_t Parameter = 0;
};

// What a board's information block holds. Texts are written into their fixed
// fields byte for byte: a shorter text is padded with NUL bytes, a longer one
// is cut at the field's width. Numbers keep their low 24 bits where the field
// is 24 bits wide.
struct FlashProfile {
  // Revisions[0].Code3 holds the hardware revision bytes (block offsets 4
  // and 5; first byte the low digit, second byte the high digit).
  std::array<FlashRevision, 3> Revisions{};
  // DescriptorA.Numbers[0] takes part in the board flags: at most 0x10000
  // clears the board's KeepSetupCommands setting.
  FlashDescriptor DescriptorA;
  FlashDescriptor DescriptorB;
  uint8_t MiscByte = 0;
  uint16_t MiscWord = 0;
  uint32_t MiscNumber = 0;  // 24 bits

  FlashResource AD;        // analogue inputs; Type is the A/D converter variant
  FlashResource DA;        // analogue outputs; Type is the D/A converter variant
  FlashResource TTL;       // digital lines
  FlashResource CounterA;  // first counter bank
  FlashResource CounterB;  // second counter bank
  FlashResource Extra;

  std::string ModelName;     // 32 bytes; the reader drops trailing blanks
  std::string Manufacturer;  // 32 bytes
  std::string Distributor;   // 32 bytes
  std::string CardName;      // 32 bytes
  std::string SerialText;    // 20 bytes
  std::string CustomerName;  // 32 bytes

  // The production stamp. StampYear may be stored with two digits ("98");
  // the reader adds the century.
  std::string StampText;   // 10 bytes
  std::string StampDay;    // 2 bytes
  std::string StampMonth;  // 2 bytes
  std::string StampYear;   // 4 bytes

  // The extension masks (bit n = bit n of the 32-bit mask) and the six bytes
  // that follow each mask in its field.
  uint32_t SoftwareExtensionMask = 0;
  std::array<uint8_t, 6> SoftwareExtensionTail{};
  uint32_t HardwareExtensionMask = 0;
  std::array<uint8_t, 6> HardwareExtensionTail{};

  std::array<uint8_t, 34> RawArea1{};
  std::array<uint8_t, 128> RawArea2{};
  std::array<uint8_t, 3072> RawArea3{};

  // The trims; the calibration writes change the low byte of each number.
  std::array<std::array<uint16_t, 4>, 4> DACalibration{};     // [converter][slot]
  std::array<std::array<uint16_t, 4>, 4> ADPotentiometers{};  // [unit][potentiometer]

  std::array<uint32_t, 16> ExtraNumbers{};  // 24 bits each
  std::array<uint8_t, 166> RawArea4{};
  uint32_t TableParameter = 0;             // 24 bits
  std::array<uint32_t, 1024> ValueTable{};  // 24 bits each

  // The bytes of the block that hold no field (as a flash left unwritten there).
  uint8_t UnusedByte = 0xFF;
};

// The 7174 bytes of the block that the profile describes.
BoardInfoBytes BuildBoardInfoBlock(const FlashProfile& profile);

// The block of a board whose flash was never written: every byte 0xFF.
BoardInfoBytes UnwrittenBoardInfoBlock();

// A typical 16-input board ("vexaPCI/16/20": 16 A/D inputs of variant 2,
// 4 D/A outputs of variant 2, 24 digital lines, 3 + 2 counters, hardware
// revision 0x12, no extensions, mid-range trims).
FlashProfile TypicalFlashProfile();

}  // namespace sim
