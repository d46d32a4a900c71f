// The built-in configuration images, the rules that choose an image and a
// memory map, and the table as it goes to the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "board/Adapter_DSP56301.h"
#include "board/FlashCache.h"
#include "board/SETTINGS.h"
#include "bringup/ConfigTables.h"
#include "bringup/DSPFunctions_Level1.h"
#include "platform/Clock.h"
#include "platform/DeviceBus.h"
#include "platform/Trace.h"
#include "sim/SimBus.h"
#include "sim/SimFlash.h"

namespace {

// Checks the configuration tables and memory maps in three stages: the stored contents, the rules
// that choose among them, and the words a simulated board receives. ConfigImagesTest builds the
// stored tables anew for each test and compares them with literal codes, addresses and totals, so
// a changed entry shows up as a changed number. The choosing tests need no board and call the rule
// functions with names, revisions and article numbers. SendSetupTest then puts a simulated board
// behind the global board layer, calls SendConfigTable and SendMemoryMap, and reads back what
// arrived. Because that layer is global, it is reset around each test and at each opening of a
// board.
constexpr int32_t kImage39 = 39;

// An image that cannot be built is reported and left out, so a position in the result equals the
// image number only when none is missing.
std::vector<TBoardConfigTable> AllTables() {
  std::vector<TBoardConfigTable> tables;
  for (int32_t image = 0; image < ConfigImageCount; ++image) {
    auto table = BuildConfigTable(image);
    EXPECT_TRUE(table.has_value()) << "image " << image;
    if (table) tables.push_back(*table);
  }
  return tables;
}

// One register's line through the three columns of a table, so that codes and address can be
// compared in a single step.
struct Entry {
  int32_t ReadCode, WriteCode, Address;
  bool operator==(const Entry&) const = default;
  bool operator<(const Entry& o) const {
    return std::tie(ReadCode, WriteCode, Address) < std::tie(o.ReadCode, o.WriteCode, o.Address);
  }
};

// The register is used as an index without a check, so callers must keep it within 0..255.
Entry At(const TBoardConfigTable& table, int32_t reg) {
  return {table.ReadCode[reg], table.WriteCode[reg], table.PeripheralAddress[reg]};
}

// What a table holds for a register that its image does not list. The codes are not zero, so a
// zero-filled table would count as fully used.
const Entry kEmpty{0x13, 0x1B, 0};

bool IsEmpty(const TBoardConfigTable& table, int32_t reg) { return At(table, reg) == kEmpty; }

// An entry counts as used as soon as one column differs from kEmpty. For example (0x01, 0x01, 0)
// is used although its address is 0.
int UsedEntries(const TBoardConfigTable& table) {
  int used = 0;
  for (int32_t reg = 0; reg < ConfigRegisterCount; ++reg) used += IsEmpty(table, reg) ? 0 : 1;
  return used;
}

class ConfigImagesTest : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture object for each test, so the tables are built again each
  // time and no test sees another's changes.
  std::vector<TBoardConfigTable> tables_ = AllTables();
};

// ConfigImageCount is the first number past the end, because images count from 0. Both functions
// must report a bad number through an empty result.
TEST_F(ConfigImagesTest, ImageNumbersOutsideTheStoredOnesGiveNothing) {
  for (int32_t image : {-1, ConfigImageCount, 1000}) {
    EXPECT_FALSE(BuildConfigTable(image).has_value()) << image;
    EXPECT_TRUE(ConfigImageEntries(image).empty()) << image;
  }
}

// Every listed entry must land in the table: a register listed twice in one
// image, outside 0..255, or listed with the empty codes would make the table
// differ from the list that a reviewer reads.
TEST_F(ConfigImagesTest, EveryListedEntryIsUsedOnceAndLandsInTheTable) {
  // The loop below uses the image number as an index into tables_, which holds only if AllTables
  // left none out.
  ASSERT_EQ(tables_.size(), size_t(ConfigImageCount));
  for (int32_t image = 0; image < ConfigImageCount; ++image) {
    const auto entries = ConfigImageEntries(image);
    std::set<int32_t> registers;
    for (const TConfigEntry& e : entries) {
      // The two range checks are ASSERTs because the register becomes an index in At further down;
      // a value outside the range has to end the test first.
      ASSERT_GE(e.Register, 0) << "image " << image;
      ASSERT_LT(e.Register, ConfigRegisterCount) << "image " << image;
      // insert reports false in its second member when the register is already in the set, which
      // is how a double entry is found.
      EXPECT_TRUE(registers.insert(e.Register).second)
          << "image " << image << " lists register " << e.Register << " twice";
      EXPECT_NE((Entry{e.ReadCode, e.WriteCode, e.PeripheralAddress}), kEmpty)
          << "image " << image << " lists the empty entry at register " << e.Register;
      EXPECT_EQ(At(tables_[image], e.Register), (Entry{e.ReadCode, e.WriteCode, e.PeripheralAddress}));
    }
    // The checks above go from the list to the table. This count covers the other direction: a
    // used entry in the table that the list does not contain would make the two numbers differ.
    EXPECT_EQ(UsedEntries(tables_[image]), int(entries.size())) << "image " << image;
  }
}

TEST_F(ConfigImagesTest, ColumnsHoldOnlyTheirValueSets) {
  std::set<int32_t> readCodes, writeCodes;
  std::set<std::pair<int32_t, int32_t>> pairs;
  for (const auto& table : tables_) {
    for (int32_t reg = 0; reg < ConfigRegisterCount; ++reg) {
      const Entry e = At(table, reg);
      // The codes are collected before the empty entries are skipped, so the sets below also
      // include the codes of kEmpty. The pairs are collected after the skip.
      readCodes.insert(e.ReadCode);
      writeCodes.insert(e.WriteCode);
      EXPECT_TRUE(e.Address == 0 || (e.Address >= 0xFFFF80 && e.Address <= 0xFFFFF7))
          << "register " << reg << " address " << std::hex << e.Address;
      if (e == kEmpty) continue;
      pairs.insert({e.ReadCode, e.WriteCode});
      // The two rare pairs only occur with a peripheral address; with address
      // 0 the second would be the empty entry.
      if ((e.ReadCode == 0x0A || e.ReadCode == 0x13) && e.WriteCode == 0x1B) {
        EXPECT_NE(e.Address, 0) << "register " << reg;
      }
    }
  }
  // The sets are compared for equality, so a new code fails the test, and so does a known code
  // that no image uses any more.
  EXPECT_EQ(readCodes, (std::set<int32_t>{0x01, 0x0A, 0x13}));
  EXPECT_EQ(writeCodes, (std::set<int32_t>{0x01, 0x1B}));
  // The pair {0x13, 0x1B} has the codes of the empty entry. As empty entries were skipped, it can
  // only come from a register with a peripheral address, so at least one such register must exist.
  EXPECT_EQ(pairs, (std::set<std::pair<int32_t, int32_t>>{
                       {0x01, 0x1B}, {0x0A, 0x01}, {0x01, 0x01}, {0x13, 0x01}, {0x0A, 0x1B}, {0x13, 0x1B}}));
}

TEST_F(ConfigImagesTest, NamedRegistersHaveTheirCodesWhereverPresent) {
  for (int32_t image = 0; image < ConfigImageCount; ++image) {
    const auto& table = tables_[image];
    // Image 39 is the one exception for register 0, which lies at 0xFFFFC0 there and at 0xFFFF80
    // elsewhere. Register 0 is checked without an IsEmpty test, so each image has to list it.
    const int32_t address0 = image == kImage39 ? 0xFFFFC0 : 0xFFFF80;
    EXPECT_EQ(At(table, 0), (Entry{0x01, 0x1B, address0})) << "image " << image;
    for (int32_t reg : {2, 242}) {
      // These registers are optional in an image, but where they are listed their codes are fixed.
      // Their addresses are not checked here.
      if (IsEmpty(table, reg)) continue;
      EXPECT_EQ(table.ReadCode[reg], 0x01) << "image " << image << " register " << reg;
      EXPECT_EQ(table.WriteCode[reg], 0x01) << "image " << image << " register " << reg;
    }
    if (!IsEmpty(table, 31)) {
      EXPECT_EQ(table.ReadCode[31], 0x13) << "image " << image;
      EXPECT_EQ(table.WriteCode[31], 0x01) << "image " << image;
    }
  }
}

TEST_F(ConfigImagesTest, IdenticalImagesFormExactlyTheKnownGroups) {
  // The whole 1024-word table serves as the key, so images with the same content fall under one
  // key and a difference in a single word separates them.
  std::map<std::array<int32_t, ConfigTableWords>, std::set<int32_t>> byContent;
  for (int32_t image = 0; image < ConfigImageCount; ++image) {
    byContent[tables_[image].Words()].insert(image);
  }
  std::set<std::set<int32_t>> groups;
  for (const auto& [content, images] : byContent) {
    if (images.size() > 1) groups.insert(images);
  }
  // The seven groups below hold 20 of the 46 images. The other 26 stand alone, and 26 + 7 gives 33
  // different contents. Changing one image of a group without its partners changes both this
  // number and the groups.
  EXPECT_EQ(byContent.size(), 33u);
  EXPECT_EQ(groups, (std::set<std::set<int32_t>>{{0, 3},
                                                  {23, 45},
                                                  {24, 26},
                                                  {27, 28, 31, 32, 33, 36},
                                                  {29, 34, 37},
                                                  {30, 35, 38},
                                                  {43, 44}}));
}

// Totals over the stored images, which catch an entry added or lost anywhere, even where no other
// test names the register.
TEST_F(ConfigImagesTest, UsedAndEmptyEntriesOverAllImages) {
  std::set<int32_t> smallest, largest;
  int fewest = ConfigRegisterCount, most = 0, empty = 0;
  for (int32_t image = 0; image < ConfigImageCount; ++image) {
    const int used = UsedEntries(tables_[image]);
    empty += ConfigRegisterCount - used;
    // A new minimum first empties the set, and the next line then inserts the image that set it.
    // With counts 12, 8, 8 for images 0, 1, 2 the set goes from {0} to {1} and then to {1, 2}. The
    // maximum below works the same way.
    if (used < fewest) smallest.clear(), fewest = used;
    if (used == fewest) smallest.insert(image);
    if (used > most) largest.clear(), most = used;
    if (used == most) largest.insert(image);
  }
  // 46 images of 256 registers each. With 10463 empty entries, 1313 are left as used.
  EXPECT_EQ(ConfigImageCount * ConfigRegisterCount, 11776);
  EXPECT_EQ(empty, 10463);
  EXPECT_EQ(fewest, 8);
  EXPECT_EQ(smallest, (std::set<int32_t>{27, 28, 31, 32, 33, 36}));
  EXPECT_EQ(most, 97);
  EXPECT_EQ(largest, (std::set<int32_t>{kImage39}));
}

TEST_F(ConfigImagesTest, NonEmptyEntriesAtAddressZero) {
  int atZero = 0;
  int withKernelFlags = 0;  // registers 70, 71 and 72 all (0x01, 0x01, 0)
  for (const auto& table : tables_) {
    for (int32_t reg = 0; reg < ConfigRegisterCount; ++reg) {
      // Address 0 alone does not make an entry empty; the codes decide. The IsEmpty test keeps the
      // thousands of unlisted registers out of this count.
      if (!IsEmpty(table, reg) && table.PeripheralAddress[reg] == 0) ++atZero;
    }
    const Entry flag{0x01, 0x01, 0};
    if (At(table, 70) == flag && At(table, 71) == flag && At(table, 72) == flag) ++withKernelFlags;
  }
  // The six images counted below contribute three entries each, 18 of the 26, so eight more lie at
  // other registers or in images without the full set of three.
  EXPECT_EQ(atZero, 26);
  EXPECT_EQ(withKernelFlags, 6);
}

// This image is one of the smallest, so it can be written out in full. Images 28, 31, 32, 33 and
// 36 have the same content according to the group test.
TEST_F(ConfigImagesTest, Image27HoldsExactlyItsEightEntries) {
  const std::map<int32_t, Entry> expected = {
      {0, {0x01, 0x1B, 0xFFFF80}},  {1, {0x0A, 0x01, 0xFFFF80}},  {2, {0x01, 0x01, 0xFFFF81}},
      {24, {0x01, 0x1B, 0xFFFF82}}, {40, {0x0A, 0x01, 0xFFFF84}}, {67, {0x13, 0x01, 0xFFFF87}},
      {80, {0x01, 0x1B, 0xFFFF86}}, {81, {0x0A, 0x01, 0xFFFF86}},
  };
  for (int32_t reg = 0; reg < ConfigRegisterCount; ++reg) {
    const auto it = expected.find(reg);
    // All 256 registers are compared, and one that is missing from the map must be empty, so an
    // extra entry fails just as a wrong one does.
    EXPECT_EQ(At(tables_[27], reg), it == expected.end() ? kEmpty : it->second) << "register " << reg;
  }
}

TEST_F(ConfigImagesTest, FourModuleImageHasItsNamedRegisters) {
  const auto& table = tables_[kImage39];
  EXPECT_EQ(At(table, 9), (Entry{0x01, 0x1B, 0xFFFFCD}));
  EXPECT_EQ(At(table, 10), (Entry{0x01, 0x1B, 0xFFFF80}));
  EXPECT_EQ(At(table, 11), (Entry{0x01, 0x1B, 0xFFFFDC}));
  EXPECT_EQ(At(table, 30), (Entry{0x01, 0x01, 0xFFFFC3}));
  EXPECT_EQ(At(table, 31), (Entry{0x13, 0x01, 0xFFFFCC}));
  EXPECT_EQ(At(table, 242), (Entry{0x01, 0x01, 0xFFFFBA}));
}

// Register r has its read code at word r, its write code at 256 + r and its address at 512 + r,
// and word 768 + r is 0. Register 2 of image 27 therefore gives words[2] = 0x01, words[258] =
// 0x01, words[514] = 0xFFFF81 and words[770] = 0.
TEST_F(ConfigImagesTest, SentTableIsTheThreeColumnsThenZeros) {
  for (int32_t image = 0; image < ConfigImageCount; ++image) {
    const auto& table = tables_[image];
    const std::array<int32_t, ConfigTableWords> words = table.Words();
    // Fixes the length at compile time, since the offsets below reach up to word 1023.
    static_assert(std::tuple_size_v<decltype(words)> == 1024);
    for (int32_t reg = 0; reg < ConfigRegisterCount; ++reg) {
      ASSERT_EQ(words[reg], table.ReadCode[reg]) << "image " << image;
      ASSERT_EQ(words[256 + reg], table.WriteCode[reg]) << "image " << image;
      ASSERT_EQ(words[512 + reg], table.PeripheralAddress[reg]) << "image " << image;
      ASSERT_EQ(words[768 + reg], 0) << "image " << image << " word " << 768 + reg;
    }
  }
}

// ----------------------------------------------------------------------------
// Which image a board gets.

TEST(ConfigVariantTest, SecondRevisionWordAndGenerationDecide) {
  // A second revision word of 0 gives variant 0 for both generations. Any other value tried gives
  // 1 with generation 262 and 2 with 263. The case -1 shows that the test is for being different
  // from zero, not for being positive.
  struct Case {
    int32_t Revision2, Generation, Variant;
  } cases[] = {
      {0, 262, 0}, {0, 263, 0}, {0x150600, 262, 1}, {1, 262, 1}, {-1, 262, 1}, {0x150600, 263, 2}, {1, 263, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfigVariant(c.Revision2, c.Generation), c.Variant)
        << c.Revision2 << "/" << c.Generation;
  }
}

// The image number expected for each of the variants 0, 1 and 2. Three equal numbers mean that the
// variant makes no difference for the model, and -1 means that no image is chosen.
struct ImageCase {
  const char* ModelName;
  int32_t Variant0, Variant1, Variant2;
};

// Every name of the list, with the images it must get.
const ImageCase kListedModels[] = {
    {"vexaPCI", 0, 1, 2},           {"vexaPCI/ODA", 0, 1, 2},       {"vexaPCI/DA", 3, 4, 5},
    {"vexaPCI/HS", 6, 7, 8},        {"vexaPCI/HS_1", 6, 7, 8},      {"vexaPCI/16/20", 9, 10, 11},
    {"vexaPCI/HS/16/20", 9, 10, 11}, {"vexaPCI/16/20/B", 12, 13, 14}, {"vexaPCI/16/20/C", 12, 13, 14},
    {"vexaPCI/16/SIM", 12, 13, 14}, {"vexaPCIe/DA", 40, 40, 40},    {"vexaPCIe/HS", 41, 41, 41},
    {"vexaPCIe/16/20", 42, 42, 42}, {"vexaPCIe/HS/16/20", 42, 42, 42}, {"vexaPCIe/16/20/B", 43, 43, 43},
    {"vexaPCIe/16/20/C", 43, 43, 43}, {"vexaPCIe/16/SIM", 44, 44, 44}, {"RQ/Peri/4", 15, 15, 15},
    {"RQ/Inkr/4", 16, 16, 16},      {"RQ/Inkr/4/S", 17, 17, 17},    {"RQ/Inkr/4/HS", 18, 18, 18},
    {"RQ/Inkr/6/HS", 19, 19, 19},   {"RQ/Inkr/8/HS", 20, 20, 20},   {"RQ/PWM/8", 22, 23, 45},
    {"RQ/Count8/HS", 25, 25, 25},   {"RQ/Count8", 21, 21, 21},      {"RQ/Count8/P", 21, 21, 21},
    {"RQ/Count16", 24, 24, 24},     {"RQ/Count16/HS", 26, 26, 26},  {"VELTA-8 PCI", 27, 27, 27},
    {"VELTA-8 PCI/F", 33, 33, 33},  {"VELTA-16 PCI", 28, 28, 28},   {"VELTA-8/16B PCI", 29, 29, 29},
    {"VELTA-16/16B PCI", 30, 30, 30}, {"VELTA-8 PCI/HS", 31, 31, 31}, {"VELTA-16 PCI/HS", 32, 32, 32},
    {"VELTA-16 PCI/F", 36, 36, 36}, {"VELTA-8/16B/HS", 34, 34, 34}, {"VELTA-16/16B/HS", 35, 35, 35},
    {"VELTA-8/16B/HS/F", 37, 37, 37}, {"VELTA-16/16B/HS/F", 38, 38, 38}, {"ZENTRIX/PCI", 39, 39, 39},
};

// Names that must not match any row, or must match despite blanks behind.
const ImageCase kOtherNames[] = {
    {"vexaPCI   ", 0, 1, 2},        // trailing blanks do not count
    {"RQ/PWM/8 ", 22, 23, 45},
    {"vexaPCI/DAX", -1, -1, -1},    // one more character
    {"vexaPCI/DA/", -1, -1, -1},
    {"VEXAPCI", -1, -1, -1},        // letter case counts
    {"zentrix/pci", -1, -1, -1},
    {" vexaPCI", -1, -1, -1},       // leading blanks count
    {"vexaPCI\tx", -1, -1, -1},
    {"", -1, -1, -1},
    {"Uninstalled Device", -1, -1, -1},
};

TEST(ChooseConfigImageTest, EveryListedModelGetsItsImagePerVariant) {
  // Ties the list above to the program's own: a model added there without a row here fails at
  // once.
  ASSERT_EQ(std::size(kListedModels), ConfigModelCount);
  std::set<int32_t> reached;
  for (const ImageCase& c : kListedModels) {
    EXPECT_EQ(ChooseConfigImage(c.ModelName, 0), c.Variant0) << c.ModelName;
    EXPECT_EQ(ChooseConfigImage(c.ModelName, 1), c.Variant1) << c.ModelName;
    EXPECT_EQ(ChooseConfigImage(c.ModelName, 2), c.Variant2) << c.ModelName;
    reached.insert({c.Variant0, c.Variant1, c.Variant2});
  }
  // The set drops repeated numbers, so its size reaches 46 only if the rows together name 46
  // different images. An image that no model selects would be missing.
  EXPECT_EQ(reached.size(), size_t(ConfigImageCount)) << "every stored image is sent to some board";
}

TEST(ChooseConfigImageTest, ComparisonIsExactApartFromTrailingBlanks) {
  for (const ImageCase& c : kOtherNames) {
    EXPECT_EQ(ChooseConfigImage(c.ModelName, 0), c.Variant0) << '"' << c.ModelName << '"';
    EXPECT_EQ(ChooseConfigImage(c.ModelName, 1), c.Variant1) << '"' << c.ModelName << '"';
    EXPECT_EQ(ChooseConfigImage(c.ModelName, 2), c.Variant2) << '"' << c.ModelName << '"';
  }
}

// The name is a listed one, so the -1 comes from the variant alone.
TEST(ChooseConfigImageTest, VariantOutsideZeroToTwoChoosesNothing) {
  EXPECT_EQ(ChooseConfigImage("vexaPCI", -1), -1);
  EXPECT_EQ(ChooseConfigImage("vexaPCI", 3), -1);
}

// ----------------------------------------------------------------------------
// Which memory map a board gets.

TEST(ArticleNumberTest, CharactersSixToFifteen) {
  // Counted from 1, so the first five characters are dropped and at most ten are kept. In
  // "2011-W31-5130-1-07" that removes "2011-" and cuts off "-07". A shorter text gives what is
  // left of it, and one of five characters or fewer gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"2011-W31-5130-1-07", "W31-5130-1"},
      {"ABCDEFGHIJKLMNOPQRST", "FGHIJKLMNO"},
      {"ABCDEFGHIJ", "FGHIJ"},
      {"ABCDEF", "F"},
      {"ABCDE", ""},
      {"", ""},
  };
  for (const auto& [serial, article] : cases) EXPECT_EQ(ArticleNumber(serial), article) << serial;
}

// The rules overlap, so their order matters. "RQ/Peri/4" alone gets MemoryMap2, but with article
// W31-5120-0 the first rule wins and gives MemoryMap1. Unlike the choice of an image, a trailing
// blank counts here: "RQ/Peri/4 " misses the exact comparison and falls through to MemoryMap4.
TEST(ChooseMemoryMapTest, RulesInTheirOrder) {
  struct Case {
    const char* ModelName;
    const char* Article;
    const TMemoryMap* Map;
  } cases[] = {
      // The first rule tests parts of the name...
      {"vexaPCI/HS", "", &MemoryMap1},
      {"vexaPCI/HS_1", "", &MemoryMap1},
      {"vexaPCI/16/20", "", &MemoryMap1},
      {"vexaPCI/16/20/B", "", &MemoryMap1},
      {"vexaPCI/16/20/C", "", &MemoryMap1},
      {"vexaPCI/HS/16/20", "", &MemoryMap1},
      {"VELTA-8 PCI/HS", "", &MemoryMap1},
      {"VELTA-8 PCI/F", "", &MemoryMap1},
      {"VELTA-16 PCI/HS", "", &MemoryMap1},
      {"VELTA-16 PCI/F", "", &MemoryMap1},
      {"VELTA-8/16B/HS", "", &MemoryMap1},
      {"VELTA-8/16B/HS/F", "", &MemoryMap1},
      {"VELTA-16/16B/HS", "", &MemoryMap1},
      {"VELTA-16/16B/HS/F", "", &MemoryMap1},
      {"RQ/Count8/HS", "", &MemoryMap1},
      {"RQ/Count16/HS", "", &MemoryMap1},
      {"my VELTA-16 PCI/F board", "", &MemoryMap1},
      // ...or the whole article number, whatever the name.
      {"RQ/Peri/4", "W31-5120-0", &MemoryMap1},
      {"ZENTRIX/PCI", "W31-5130-0", &MemoryMap1},
      {"vexaPCI", "W31-5130-1", &MemoryMap1},
      {"vexaPCI", "W31-5130-2", &MemoryMap1},
      {"vexaPCI", "W31-5140-1", &MemoryMap1},
      {"vexaPCI", "W3K-5120-0", &MemoryMap1},
      {"vexaPCI", "W3K-5130-0", &MemoryMap1},
      {"vexaPCI", "W3K-5130-1", &MemoryMap1},
      {"vexaPCI", "W3K-5130-2", &MemoryMap1},
      {"Uninstalled Device", "W3K-5140-1", &MemoryMap1},
      {"vexaPCI", "W31-5130-", &MemoryMap4},
      {"vexaPCI", "w31-5130-1", &MemoryMap4},
      // Boards without memory of their own, by the exact name.
      {"RQ/Peri/4", "", &MemoryMap2},
      {"RQ/Inkr/4", "", &MemoryMap2},
      {"RQ/Inkr/4/S", "", &MemoryMap2},
      {"RQ/Inkr/4/HS", "", &MemoryMap4},
      {"RQ/Peri/4 ", "", &MemoryMap4},
      // The four-module board, by a part of the name.
      {"ZENTRIX/PCI", "", &MemoryMap3},
      {"ZENTRIX/PCI/2", "", &MemoryMap3},
      // Everything else.
      {"vexaPCI", "", &MemoryMap4},
      {"vexaPCI/16/SIM", "", &MemoryMap4},
      {"vexaPCIe/HS", "", &MemoryMap4},
      {"vexaPCIe/16/20", "", &MemoryMap4},
      {"vexaPCIe/16/20/B", "", &MemoryMap4},
      {"VELTA-8 PCI", "", &MemoryMap4},
      {"vexapci/hs", "", &MemoryMap4},
      {"Uninstalled Device", "", &MemoryMap4},
      {"", "", &MemoryMap4},
  };
  for (const Case& c : cases) {
    // The maps are compared by content. The pointer in the case only says which constant to
    // compare with.
    EXPECT_EQ(ChooseMemoryMap(c.ModelName, c.Article), *c.Map) << '"' << c.ModelName << "\" / " << c.Article;
  }
}

// Joins the two steps a serial number goes through: the article number is cut out and then passed
// to the choice. "2011" is too short to contain one, so the empty article matches no rule and the
// name decides.
TEST(ChooseMemoryMapTest, FixedSerialGivesTheLargeMapWhateverTheModel) {
  const std::string article = ArticleNumber("2011-W31-5130-1-07");
  for (const char* model : {"RQ/Peri/4", "ZENTRIX/PCI", "vexaPCI", "Uninstalled Device"}) {
    EXPECT_EQ(ChooseMemoryMap(model, article), MemoryMap1) << model;
  }
  EXPECT_EQ(ChooseMemoryMap("vexaPCI", ArticleNumber("2011")), MemoryMap4);
}

// ----------------------------------------------------------------------------
// Sending the table and the map to a board.

constexpr int32_t kOldRevision = 0x031A14;  // older hardware generation
// The id 194 is the middle byte of this word, 0xC2.
constexpr int32_t kNewRevision = 0x00C21C;  // newer generation (hardware id 194)

// The few properties that influence the choice of table and map. The defaults, an older revision
// and a second revision word of 0, lead to variant 0, so tests that do not care about the variant
// give only the two texts.
struct SimulatedBoard {
  std::string ModelName;
  std::string SerialText;
  int32_t Revision = kOldRevision;
  int32_t Revision2 = 0;
};

// The tests work on board 0 of the global board layer. SetUp leaves it without an open board; a
// test that needs one calls OpenBoard, and may do so repeatedly.
class SendSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetBoardLayer(); }
  void TearDown() override {
    // The adapters go first, while the bus they were opened on is still installed.
    ResetBoardLayer();
    scopedBus_.reset();
  }

  static void ResetBoardLayer() {
    ResetAdapterTable();
    ResetBoardSettings();
    // Successive boards all use number 0, so a cached information block from the last one would
    // supply the wrong model name.
    ResetFlashCaches();
  }

  // Board 0, the only board of a fresh bus: opened, its kernel running
  // unless told otherwise.
  sim::SimBoard& OpenBoard(const SimulatedBoard& board, bool kernelRunning = true) {
    // The old layer, then the bus registration, then the bus itself are given up, in this order,
    // because the registration was made with a pointer to the bus. The reference returned by an
    // earlier call is no longer valid after this.
    ResetBoardLayer();
    scopedBus_.reset();
    bus_ = std::make_unique<sim::SimBus>();
    scopedBus_.emplace(bus_.get());

    sim::FlashProfile flash = sim::TypicalFlashProfile();
    flash.ModelName = board.ModelName;
    flash.SerialText = board.SerialText;
    const sim::BoardInfoBytes block = sim::BuildBoardInfoBlock(flash);
    // A copy of the standard profile, so the changes below do not carry over to other boards. The
    // information block and both revision words must be in place before AddBoard receives the
    // profile.
    sim::BoardProfile profile = *sim::FindProfile("standard");
    profile.InfoBlock.assign(block.begin(), block.end());
    profile.Revision = board.Revision;
    profile.Revision2 = board.Revision2;
    sim::SimBoard& sim = bus_->AddBoard(profile);

    AdapterTable[0] = std::make_unique<TDSP56301_PCIAdapter>();
    SetBoardSettingsDefaults(0);
    // EXPECT is used here because GoogleTest's ASSERT macros return without a value and so cannot
    // stand in a function that returns a reference.
    EXPECT_EQ(AdapterTable[0]->Open(0), 0);
    if (kernelRunning) {
      // Both sides have to agree: the simulated board enters its kernel, and the adapter is told
      // that the kernel is loaded.
      sim.EnterKernel();
      EXPECT_EQ(AdapterTable[0]->SetKernelLoadedFlag(), 0);
    }
    return sim;
  }

  // Tells whether the command was taken at any time since the board was created, not how often or
  // in which order.
  static bool Took(const sim::SimBoard& board, int32_t vector) {
    const auto& taken = board.CommandsTaken();
    return std::find(taken.begin(), taken.end(), vector) != taken.end();
  }

  // The array is copied into a vector so that it can be compared with what the board stored. The
  // optional is not checked, so the image number must be a stored one.
  static std::vector<int32_t> TableOfImage(int32_t image) {
    const auto words = BuildConfigTable(image)->Words();
    return {words.begin(), words.end()};
  }

  platform::ScopedVirtualClock clock_;
  platform::ScopedTraceCapture trace_;
  // Members are destroyed in reverse order, so the registration below ends before the bus it
  // points to. Swapping the two declarations would turn that round.
  std::unique_ptr<sim::SimBus> bus_;
  std::optional<platform::ScopedDeviceBus> scopedBus_;
};

// Runs the whole path: revision words to variant, model name and variant to image, image to 1024
// words. "vexaPCI/DA" with the newer revision and 0x150600 is variant 2 and gets image 5, while a
// second word of 0 brings it back to image 3. For "vexaPCIe/DA" the variant does not matter.
TEST_F(SendSetupTest, TableOfTheModelAndKernelVariantReachesTheBoard) {
  struct Case {
    const char* ModelName;
    int32_t Revision, Revision2, Image;
  } cases[] = {
      {"vexaPCI/DA", kOldRevision, 0, 3},
      {"vexaPCI/DA", kOldRevision, 0x150600, 4},
      {"vexaPCI/DA", kNewRevision, 0x150600, 5},
      {"vexaPCI/DA", kNewRevision, 0, 3},
      {"vexaPCIe/DA", kNewRevision, 0x150600, 40},
      {"ZENTRIX/PCI", kOldRevision, 0, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ModelName) + " image " + std::to_string(c.Image));
    sim::SimBoard& board = OpenBoard({c.ModelName, "", c.Revision, c.Revision2});
    EXPECT_EQ(SendConfigTable(0), 0);
    // An ASSERT, because the check of the last quarter steps 768 words into the table and needs
    // them to exist.
    ASSERT_EQ(board.ConfigTable().size(), 1024u);
    EXPECT_EQ(board.ConfigTable(), TableOfImage(c.Image));
    EXPECT_TRUE(std::all_of(board.ConfigTable().begin() + 768, board.ConfigTable().end(),
                            [](int32_t w) { return w == 0; }));
    EXPECT_EQ(board.Violations(), 0);
  }
}

TEST_F(SendSetupTest, KernelNotRunningSendsNoTable) {
  sim::SimBoard& board = OpenBoard({"vexaPCI", ""}, /*kernelRunning=*/false);
  EXPECT_EQ(SendConfigTable(0), -1);
  // The return value alone would not show whether something had already gone to the board, so the
  // commands taken and the stored table are checked as well.
  EXPECT_FALSE(Took(board, 115));
  EXPECT_TRUE(board.ConfigTable().empty());
}

// The two choices treat an unknown name differently. The image has no fallback, so the sender
// gives -1 and sends no table; the map falls back to MemoryMap4 and is sent normally.
TEST_F(SendSetupTest, UnlistedModelGetsNoTableButStillAMap) {
  sim::SimBoard& board = OpenBoard({"vexaPCI/DAX", ""});
  EXPECT_EQ(SendConfigTable(0), -1);
  EXPECT_TRUE(board.ConfigTable().empty());
  EXPECT_EQ(SendMemoryMap(0), 0);
  EXPECT_EQ(board.MemoryMap(), (std::vector<int32_t>{0x10000, 0x800000, 0x2000, 0x86E000, 0xE000, 0x860000}));
}

TEST_F(SendSetupTest, MapOfTheModelAndArticleReachesTheBoard) {
  // The words are written out instead of taken from the MemoryMap constants, so a change to a
  // constant is noticed here.
  const std::vector<int32_t> map1{0x60000, 0x800000, 0x10000, 0x870000, 0x10000, 0x860000};
  const std::vector<int32_t> map2{0, 0x800000, 0, 0x800000, 0, 0x800000};
  const std::vector<int32_t> map3{0x7F8000, 0x8000, 0x60000, 0x800000, 0x10000, 0x860000};
  const std::vector<int32_t> map4{0x10000, 0x800000, 0x2000, 0x86E000, 0xE000, 0x860000};
  // The article number is cut from the serial text on the way. "2019-W3K-5130-2-01" yields
  // W3K-5130-2 and selects the first map, "2019-X00-0000-0-01" yields X00-0000-0, which matches no
  // rule, and "1234" yields nothing, so in those cases the name decides.
  struct Case {
    const char* ModelName;
    const char* SerialText;
    const std::vector<int32_t>* Map;
  } cases[] = {
      {"vexaPCI/16/20/C", "2019-X00-0000-0-01", &map1},
      {"RQ/Peri/4", "2019-W3K-5130-2-01", &map1},  // the article number wins
      {"RQ/Peri/4", "2019-X00-0000-0-01", &map2},
      {"ZENTRIX/PCI", "", &map3},
      {"RQ/Inkr/4/HS", "1234", &map4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ModelName) + " / " + c.SerialText);
    sim::SimBoard& board = OpenBoard({c.ModelName, c.SerialText});
    EXPECT_EQ(SendMemoryMap(0), 0);
    EXPECT_EQ(board.MemoryMap(), *c.Map);
    EXPECT_EQ(board.Violations(), 0);
  }
}

TEST_F(SendSetupTest, UnreadableBlockGetsNoTableAndTheDefaultMap) {
  sim::SimBoard& board = OpenBoard({"vexaPCI", ""});
  // Switched on after OpenBoard, so the board opens normally and the fault meets the reads that
  // the senders make.
  board.Fault().FlashReadFails = true;
  EXPECT_EQ(SendConfigTable(0), -1);
  EXPECT_TRUE(board.ConfigTable().empty());
  EXPECT_EQ(SendMemoryMap(0), 0);
  EXPECT_EQ(board.MemoryMap(), (std::vector<int32_t>(MemoryMap4.begin(), MemoryMap4.end())));
}

TEST_F(SendSetupTest, BoardThatAnswersSetupCommandsItselfGetsNothingAndGivesZero) {
  sim::SimBoard& board = OpenBoard({"vexaPCI", ""});
  // Model code 28 makes every information read keep the local answers on.
  BoardSettings[0].ModelCode = 28;
  // These settings must follow OpenBoard, which sets the defaults for board 0 and would overwrite
  // them.
  BoardSettings[0].EmulateCommands = 1;
  BoardSettings[0].KeepSetupCommands = 0;
  // A result of 0 here does not mean that the board received anything, which is why the checks
  // below look at the board itself.
  EXPECT_EQ(SendMemoryMap(0), 0);
  EXPECT_EQ(SendConfigTable(0), 0);
  EXPECT_FALSE(Took(board, 115));
  EXPECT_TRUE(board.MemoryMap().empty());
  EXPECT_TRUE(board.ConfigTable().empty());
}

TEST_F(SendSetupTest, FailedExchangeGivesMinusOne) {
  // The information block is read first, so that the senders' own reads are
  // served from the cache and the fault hits the set-up command.
  TBoardInfo info;
  // A pointer, because the second half of the test opens a new board and a reference could not be
  // moved to it.
  sim::SimBoard* board = &OpenBoard({"vexaPCI", ""});
  ReadBoardInfo(0, info);
  // Makes sure that the block was really read; otherwise the fault below could strike the reading
  // of the block instead of the command.
  ASSERT_EQ(info.ModelName, "vexaPCI");
  board->Fault().StopAfterWords = 0;  // the map's answer never comes
  EXPECT_EQ(SendMemoryMap(0), -1);
  // The words did reach the board and only the answer failed, so -1 does not tell a caller that
  // the board is unchanged. The same holds for the 1024 words of the table below.
  EXPECT_EQ(board->MemoryMap().size(), 6u);

  board = &OpenBoard({"vexaPCI", ""});
  // Needed a second time, since OpenBoard has emptied the cache.
  ReadBoardInfo(0, info);
  board->Fault().StopAfterWords = 2;  // the revision words come, the table's answer does not
  EXPECT_EQ(SendConfigTable(0), -1);
  EXPECT_EQ(board->ConfigTable().size(), 1024u);
}

// Whatever the DSP answers is handed back, not judged: a word waiting in the
// receive path stands in for a kernel that answers 7. (The table sender asks
// for the revision first, which would take the waiting word.)
TEST_F(SendSetupTest, AnswerWordIsReturnedAsIs) {
  TBoardInfo info;
  sim::SimBoard& board = OpenBoard({"vexaPCI", ""});
  // With the block already in the cache, the map sender has no reading of its own to do, and the
  // waiting 7 is taken as the answer to its command.
  ReadBoardInfo(0, info);
  board.DspSends({7});
  EXPECT_EQ(SendMemoryMap(0), 7);
}

TEST_F(SendSetupTest, BoardNotOpenGivesMinusOne) {
  // No board is opened in this test and SetUp has emptied the layer, so even the valid number 0 is
  // refused. The negative number must give -1 as well, not be used as an index.
  for (int32_t board : {-1, 0, 15, 16}) {
    EXPECT_EQ(SendConfigTable(board), -1) << board;
    EXPECT_EQ(SendMemoryMap(board), -1) << board;
  }
}

}  // namespace
