// The built-in bootstrap image, the routine that hands it out, and the hash by
// which the simulated boot ROM recognises it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "bringup/BootLoader.h"
#include "sim/SimBootImage.h"

namespace {

constexpr int32_t kUntouched = 0x5A5A5A5A;

TEST(BootLoaderImage, HeaderAndWords) {
  ASSERT_EQ(BootLoaderImage.size(), 264u);
  EXPECT_EQ(BootLoaderImage[0], 262);  // program words after the two header words
  EXPECT_EQ(BootLoaderImage[1], 0x000100);
  EXPECT_EQ(static_cast<size_t>(BootLoaderImage[0]) + 2, BootLoaderImage.size());
  for (size_t i = 0; i < BootLoaderImage.size(); ++i) {
    EXPECT_GE(BootLoaderImage[i], 0) << i;
    EXPECT_LT(BootLoaderImage[i], 0x1000000) << i;
  }
}

TEST(BootLoaderImage, SpotWords) {
  // Row starts, row ends and the words the program's layout depends on.
  const std::pair<size_t, int32_t> words[] = {
      {2, 0x05F423},   {3, 0xFFFFFF},   {7, 0x000147},  // start of the resident part
      {9, 0x000F00},                                    // where it is copied to
      {21, 0x000F2E},  {32, 0x000F95},  {43, 0x000F4D},  // handler addresses of vectors 68, 86, 87
      {15, 0x0BF080},  {18, 0x000088},                  // jump-to-subroutine entry of vector 68
      {72, 0x000FBD},  {73, 0x07F40F},  {79, 0x000084},
      {118, 0xFF0000}, {119, 0x0CC902}, {133, 0xD01000}, {136, 0xD02000},
      {127, 0x008020}, {150, 0x000000}, {152, 0x20001B}, {183, 0x445C00},
      {222, 0x0CC902}, {225, 0xFFFFF9}, {248, 0x087A0B}, {255, 0x000000},
      {261, 0x000004}, {262, 0x0AF080}, {263, 0x000FBD},  // the waiting loop jumps to itself
  };
  for (const auto& [index, value] : words) EXPECT_EQ(BootLoaderImage[index], value) << "word " << index;
}

TEST(BootLoaderImage, HashIsTheSimulatorsConstant) {
  EXPECT_EQ(sim::HashBootImage(BootLoaderImage.data(), BootLoaderImage.size()), sim::kBootstrapImageHash);
  EXPECT_TRUE(sim::IsBootstrapImage(BootLoaderImage.data(), BootLoaderImage.size()));
  EXPECT_EQ(sim::kBootstrapImageWords, BootLoaderImage.size());
}

TEST(BootImageHash, IsFnv1aOverThreeLittleEndianBytesPerWord) {
  // Reference values of FNV-1a (64 bits) over byte strings.
  EXPECT_EQ(sim::HashBootImage(nullptr, 0), 0xCBF29CE484222325ull);
  const int32_t a = 0x000061;  // bytes 'a', 0, 0
  EXPECT_EQ(sim::HashBootImage(&a, 1), 0xE5D2F7190427066Cull);
  const int32_t w = 0x123456;  // bytes 56 34 12
  EXPECT_EQ(sim::HashBootImage(&w, 1), 0x7CC7D219EA9C39AFull);
  // The upper byte of the 32-bit integer is not part of the DSP word.
  const int32_t high = static_cast<int32_t>(0xFF123456u);
  EXPECT_EQ(sim::HashBootImage(&high, 1), sim::HashBootImage(&w, 1));
}

TEST(BootImageHash, AnyOtherImageIsNotTheBootstrap) {
  std::vector<int32_t> image(BootLoaderImage.begin(), BootLoaderImage.end());
  EXPECT_FALSE(sim::IsBootstrapImage(image.data(), image.size() - 1));
  for (size_t index : {size_t{0}, size_t{100}, size_t{263}}) {
    std::vector<int32_t> changed = image;
    changed[index] ^= 0x000800;
    EXPECT_FALSE(sim::IsBootstrapImage(changed.data(), changed.size())) << index;
  }
  std::vector<int32_t> swapped = image;
  std::swap(swapped[10], swapped[11]);
  EXPECT_FALSE(sim::IsBootstrapImage(swapped.data(), swapped.size()));
}

TEST(BuildBootLoader, SelectorsChooseTheImage) {
  struct Case {
    bool first, second;
    int32_t result;
  };
  const Case cases[] = {{true, true, -1}, {false, false, -1}, {true, false, 0}};
  for (const Case& c : cases) {
    std::array<int32_t, 264> buffer;
    buffer.fill(kUntouched);
    EXPECT_EQ(BuildBootLoader(c.first, c.second, buffer), c.result) << c.first << c.second;
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int32_t w) { return w == kUntouched; }))
        << "buffer changed for " << c.first << c.second;
  }
}

TEST(BuildBootLoader, SecondSelectorCopiesExactlyTheImage) {
  std::vector<int32_t> buffer(300, kUntouched);  // larger than needed
  ASSERT_EQ(BuildBootLoader(false, true, buffer), 264);
  EXPECT_TRUE(std::equal(BootLoaderImage.begin(), BootLoaderImage.end(), buffer.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + 264, buffer.end(), [](int32_t w) { return w == kUntouched; }));
  EXPECT_TRUE(sim::IsBootstrapImage(buffer.data(), 264));
}

TEST(BuildBootLoader, ShortBufferIsNeverOverrun) {
  std::vector<int32_t> buffer(263, kUntouched);
  EXPECT_EQ(BuildBootLoader(false, true, buffer), -1);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int32_t w) { return w == kUntouched; }));
  // The empty image needs no room at all.
  EXPECT_EQ(BuildBootLoader(true, false, {}), 0);
}

}  // namespace
