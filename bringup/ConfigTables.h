#pragma once
// The set-up data that follows every kernel download: the configuration
// table, which tells the DSP kernel for each of its 256 register numbers at
// which peripheral address the register lies and with which codes it is read
// and written, and the memory map (three size/base pairs). Both are built-in
// board data, chosen by the board's model name and sent as they are; what the
// codes and the map mean is the kernel's business.
//
// The choice rules are plain functions so that they can be checked without a
// board; SendConfigTable and SendMemoryMap put their result on the wire. The
// kernel loaders send the map first, then the table, after every download.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr int32_t ConfigRegisterCount = 256;
inline constexpr int32_t ConfigImageCount = 46;
// Words of an image (three columns) and of the table as sent (four columns,
// the last always zero).
inline constexpr int32_t ConfigImageWords = 3 * ConfigRegisterCount;
inline constexpr int32_t ConfigTableWords = 4 * ConfigRegisterCount;

// The entry of every register number that an image does not use.
inline constexpr int32_t EmptyReadCode = 0x13;
inline constexpr int32_t EmptyWriteCode = 0x1B;
inline constexpr int32_t EmptyPeripheralAddress = 0;

// One used register of an image.
struct TConfigEntry {
  int32_t Register;  // 0..255
  int32_t ReadCode;
  int32_t WriteCode;
  int32_t PeripheralAddress;  // 0, or in the DSP's X peripheral space
  bool operator==(const TConfigEntry&) const = default;
};

// The table as the DSP takes it: 1024 words, column after column.
struct TBoardConfigTable {
  std::array<int32_t, ConfigRegisterCount> ReadCode;           // words 0..255
  std::array<int32_t, ConfigRegisterCount> WriteCode;          // words 256..511
  std::array<int32_t, ConfigRegisterCount> PeripheralAddress;  // words 512..767
  std::array<int32_t, ConfigRegisterCount> Unused;             // words 768..1023, 0

  // The 1024 words in the order they are sent.
  std::array<int32_t, ConfigTableWords> Words() const;
};

// The used entries of image Image (0..45), in the order the image lists them;
// empty for any other number.
std::vector<TConfigEntry> ConfigImageEntries(int32_t Image);

// The table sent for image Image: every register the image does not use gets
// the empty entry, the fourth column is zero. Nothing for a number outside
// 0..45.
std::optional<TBoardConfigTable> BuildConfigTable(int32_t Image);

// Which image a board gets also depends on its kernel generation, told by the
// revision query: 0 when the second revision word is 0, otherwise 2 on the
// newer hardware generation (263), otherwise 1.
int32_t ConfigVariant(int32_t Revision2, int32_t Generation);

// One model name with the image sent for variant 0, 1 and 2.
struct TConfigModelRow {
  const char* ModelName;
  std::array<int32_t, 3> Image;
};
inline constexpr size_t ConfigModelCount = 42;
// In the order in which the names are compared.
extern const std::array<TConfigModelRow, ConfigModelCount> ConfigModelList;

// The image for a model name and a variant (0..2): the name, trailing blanks
// removed, is compared case-sensitively with each row's name in turn and the
// first equal row decides. -1 when no row matches or the variant is not 0..2.
int32_t ChooseConfigImage(const std::string& ModelName, int32_t Variant);

// Three (size, base) pairs: size 1, base 1, size 2, base 2, size 3, base 3.
using TMemoryMap = std::array<int32_t, 6>;
inline constexpr TMemoryMap MemoryMap1 = {0x60000, 0x800000, 0x10000, 0x870000, 0x10000, 0x860000};
inline constexpr TMemoryMap MemoryMap2 = {0, 0x800000, 0, 0x800000, 0, 0x800000};
inline constexpr TMemoryMap MemoryMap3 = {0x7F8000, 0x8000, 0x60000, 0x800000, 0x10000, 0x860000};
inline constexpr TMemoryMap MemoryMap4 = {0x10000, 0x800000, 0x2000, 0x86E000, 0xE000, 0x860000};

// Characters 6 to 15 (counted from 1) of the serial text; fewer when the text
// is shorter, empty when it has fewer than 6.
std::string ArticleNumber(const std::string& SerialText);

// The memory map for a model name (taken as the record holds it) and an
// article number; the first rule that holds wins:
//   the name contains one of the fast/high-resolution model names, or the
//   article number is one of the listed ones: MemoryMap1;
//   the name is exactly "RQ/Peri/4", "RQ/Inkr/4" or "RQ/Inkr/4/S": MemoryMap2;
//   the name contains "ZENTRIX/PCI": MemoryMap3;
//   anything else: MemoryMap4.
const TMemoryMap& ChooseMemoryMap(const std::string& ModelName, const std::string& Article);

// Chooses the image by the board's model name and kernel variant and sends it
// as 1024 words (command 115/13). The DSP's answer word; -1 when the board is
// not open, the revision query fails (its kernel is not running), the model
// name is in no row, or the exchange fails. A board that answers set-up
// commands itself gives 0 and nothing reaches it.
int32_t SendConfigTable(int32_t Board);

// Chooses the memory map by the board's model name and article number and
// sends its six words (command 115/1). The DSP's answer word; -1 when the
// board is not open or the exchange fails.
int32_t SendMemoryMap(int32_t Board);
