// The loading window's logic: logo choice, size rule, switch-off file,
// status text and progress, and the message for a picture that cannot be
// loaded.
#include "tests/support/TempDir.h"
#include "bringup/Splash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "board/SETTINGS.h"
#include "platform/LoadingWindow.h"
#include "platform/Registry.h"
#include "platform/UserNotice.h"

namespace fs = std::filesystem;
using platform::LoadingPicture;

namespace {

// The defaults describe a sound 4 by 3 picture of 24 bits, so a case names just what differs.
// Designated initialisers must follow the order of these fields, so moving one breaks the cases.
struct BitmapFields {
  int32_t width = 4;
  int32_t height = 3;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  uint32_t headerSize = 40;
  uint16_t planes = 1;
  // Zero is a real request here, a file with no pixel data, so the default has to be negative.
  int64_t pixelBytes = -1;  // -1: exactly what the size needs
  char magic1 = 'M';
};

// Writes the low byte first, as bitmap files require, and drops the bits above 16. The caller
// makes sure that both bytes lie inside the vector.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// Builds the file in memory, header first and zeroed pixels last, and also writes unsound fields
// as given so that the parser has something to refuse.
std::vector<uint8_t> MakeBitmap(const BitmapFields& s) {
  const bool core = s.headerSize == 12;
  // The 12-byte core header has 16-bit fields and palette entries of three bytes; the later
  // headers use four.
  const uint32_t paletteEntry = core ? 3 : 4;
  // Up to 8 bits per pixel there is a palette: 8 bits with no count named gives 256 entries, and
  // 24 bits gives none.
  uint32_t colors = s.bits <= 8 ? (s.colorsUsed != 0 ? s.colorsUsed : (1u << s.bits)) : 0;
  // Three 4-byte colour masks follow a 40-byte header; longer headers have them inside.
  uint32_t masks = (s.compression == 3 && s.headerSize == 40) ? 12 : 0;
  // The default gives 14 + 40 = 54; an 8-bit picture with a full palette gives 54 + 256 * 4 =
  // 1078.
  const uint32_t offset = 14 + s.headerSize + masks + colors * paletteEntry;
  // Widened before negating, because the opposite of INT32_MIN does not fit in 32 bits.
  const int64_t rows = s.height < 0 ? -int64_t{s.height} : s.height;
  // Rows are padded to four bytes: 4 pixels of 24 bits are 96 bits or 12 bytes, and 33 pixels of 1
  // bit take 8 bytes. Three rows of 12 make 36, so a case with 35 is one byte short.
  const int64_t rowBytes = ((int64_t{s.width} * s.bits + 31) / 32) * 4;
  const int64_t pixels = s.pixelBytes >= 0 ? s.pixelBytes : rowBytes * rows;
  std::vector<uint8_t> b(offset + static_cast<size_t>(pixels), 0);
  // A width of -4 computes -24 pixel bytes and so a length of 54 - 24 = 30, too short for the
  // writes up to offset 49.
  if (!core && b.size() < 14 + 40) b.resize(14 + 40);  // room for the fields below
  b[0] = 'B';
  b[1] = static_cast<uint8_t>(s.magic1);
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, offset);
  Put32(b, 14, s.headerSize);
  if (core) {
    Put16(b, 18, static_cast<uint32_t>(s.width));
    Put16(b, 20, static_cast<uint32_t>(s.height));
    Put16(b, 22, s.planes);
    Put16(b, 24, s.bits);
  } else {
    Put32(b, 18, static_cast<uint32_t>(s.width));
    Put32(b, 22, static_cast<uint32_t>(s.height));
    Put16(b, 26, s.planes);
    Put16(b, 28, s.bits);
    Put32(b, 30, s.compression);
    Put32(b, 46, s.colorsUsed);
  }
  return b;
}

std::optional<TBitmapSize> Parse(const std::vector<uint8_t>& b) {
  // At most the file header and a 124-byte info header are handed over, with the full length
  // beside them, so the pixel data is judged by the file's length and not by the bytes given.
  return ParseBitmapHeader(b.data(), std::min<size_t>(b.size(), 14 + 124), b.size());
}

TEST(BitmapHeader, SoundHeadersGiveTheirPixelSize) {
  struct Case {
    const char* what;
    BitmapFields fields;
    // The height is given as positive even where the rows run top-down.
    TBitmapSize size;
  } cases[] = {
      {"24-bit bottom-up", {}, {4, 3}},
      {"top-down rows", {.height = -3}, {4, 3}},
      {"8-bit with full palette", {.width = 5, .height = 2, .bits = 8}, {5, 2}},
      {"1-bit with two colours named", {.width = 33, .height = 1, .bits = 1, .colorsUsed = 2}, {33, 1}},
      {"32-bit with colour masks", {.bits = 32, .compression = 3}, {4, 3}},
      {"fifth-version header", {.headerSize = 124}, {4, 3}},
      {"core header", {.width = 7, .height = 2, .bits = 8, .headerSize = 12}, {7, 2}},
      {"8-bit run-length, some data", {.bits = 8, .compression = 1, .pixelBytes = 2}, {4, 3}},
      {"design-size logo", {.width = 288, .height = 216}, {288, 216}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(MakeBitmap(c.fields)), c.size) << c.what;
}

TEST(BitmapHeader, UnsoundHeadersAreRefused) {
  struct Case {
    const char* what;
    // The overflow case sets its pixel bytes to 64 itself; otherwise MakeBitmap would try to
    // allocate the huge size it describes.
    BitmapFields fields;
  } cases[] = {
      {"wrong magic", {.magic1 = 'A'}},
      {"zero width", {.width = 0}},
      {"negative width", {.width = -4}},
      {"zero height", {.height = 0}},
      {"two planes", {.planes = 2}},
      {"3 bits per pixel", {.bits = 3}},
      {"pixel data cut short", {.pixelBytes = 35}},
      {"no pixel data", {.pixelBytes = 0}},
      {"more colours than the depth has", {.bits = 4, .colorsUsed = 17}},
      {"run-length top-down", {.height = -3, .bits = 8, .compression = 1, .pixelBytes = 2}},
      {"run-length at the wrong depth", {.bits = 24, .compression = 1}},
      {"unknown compression", {.compression = 4}},
      {"unknown header size", {.headerSize = 20}},
      {"sizes that would overflow", {.width = INT32_MAX, .height = INT32_MIN, .bits = 32, .pixelBytes = 64}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(MakeBitmap(c.fields)), std::nullopt) << c.what;

  auto b = MakeBitmap({});
  Put32(b, 10, static_cast<uint32_t>(b.size()));  // pixels said to start past the end
  EXPECT_EQ(Parse(b), std::nullopt);
  // The lengths end before any byte, one short of the 14-byte file header, one short of the
  // header-size field, and inside the info header.
  for (size_t n : {0, 13, 17, 30}) EXPECT_EQ(ParseBitmapHeader(b.data(), n, n), std::nullopt) << n;

  // A top-down picture of 2^31 rows, in a file said to be large enough for
  // them: no height that fits the size record.
  auto tall = MakeBitmap({.width = 1, .height = -1, .bits = 1});
  Put32(tall, 22, 0x80000000u);
  // Rows of 4 bytes times 2^31 need 2^33 bytes, and 2^34 are claimed, so the refusal comes from
  // the height and not from missing data.
  EXPECT_EQ(ParseBitmapHeader(tall.data(), tall.size(), uint64_t{1} << 34), std::nullopt);
}

// Kernel directory and registry point into a temporary directory, and recorders take the place of
// the loading window and the user's messages, so tests can look at both afterwards.
class SplashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBoardSettings();
    fs::create_directories(dir_ / "kernel");
    KernelDirectory = (dir_ / "kernel").string() + "/";
    // Just the name is set; neither the file nor its directory is created here, so a test can tell
    // whether the splash screen made them.
    registryFile_ = dir_ / "reg" / "KX4PCI.reg";
    registryPath_.emplace(registryFile_.string());
  }
  void TearDown() override {
    // The redirection ends before the members are destroyed, while the temporary directory still
    // exists.
    registryPath_.reset();
    ResetBoardSettings();
  }

  // KernelDirectory already ends in a separator, so the path has two. The tests compare path texts
  // exactly, so the doubling must stay.
  std::string KernelFile(const char* name) const { return KernelDirectory + "/" + name; }
  static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the test goes on.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  static void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  std::string Bitmap(const char* name, int32_t w, int32_t h) {
    const std::string path = (dir_ / name).string();
    WriteBytes(path, MakeBitmap({.width = w, .height = h}));
    return path;
  }
  void FillRegistry(const std::function<void(platform::Registry&)>& fill) {
    platform::Registry reg;
    // A failed assertion leaves this helper but not the calling test, which then runs on with the
    // values unwritten.
    ASSERT_TRUE(reg.OpenKey(platform::kProgramRegistryKey, true));
    fill(reg);
  }

  // Declared first, so it is destroyed last, after the members that refer to paths inside it.
  TempDir temp_{"splash"};
  const fs::path dir_ = temp_.Path();
  fs::path registryFile_;
  std::optional<platform::ScopedRegistryPath> registryPath_;
  platform::ScopedLoadingWindowRecorder windows_;
  platform::ScopedUserNoticeRecorder notices_;
};

TEST_F(SplashTest, WithoutLogoFilesOrValuesTheBuiltInPictureFillsTheDesignSize) {
  TSplashScreen splash;
  EXPECT_TRUE(splash.SplashEnabled);
  // An empty LoadingPicture stands for the built-in picture.
  EXPECT_EQ(splash.Image.Picture, LoadingPicture{});
  EXPECT_EQ(splash.ClientWidth, 295);
  // The window is 33 higher than the picture area: 220 + 33 = 253.
  EXPECT_EQ(splash.ClientHeight, 253);
  const auto view = windows_.Last();
  EXPECT_TRUE(view.OwnerHidden);
  EXPECT_EQ(view.Picture, LoadingPicture{});
  EXPECT_EQ(view.ImageWidth, 295);
  EXPECT_EQ(view.ImageHeight, 220);
  EXPECT_EQ(view.ClientWidth, 295);
  EXPECT_EQ(view.ClientHeight, 253);
  EXPECT_FALSE(view.EverVisible);  // creation alone shows nothing
  EXPECT_TRUE(notices_.Notices().empty());
  EXPECT_TRUE(fs::exists(registryFile_)) << "the key is opened with the right to create it";
}

TEST_F(SplashTest, KernelDirectoryLogoWinsAndTheRegistryIsNotUsed) {
  // Had these values been used, the window would be 150 wide and 133 high, so the design size
  // below shows that they were not.
  FillRegistry([&](platform::Registry& reg) {
    reg.WriteString("UserLogo", Bitmap("other.bmp", 10, 10));
    reg.WriteInteger("LogoHeight", 100);
    reg.WriteInteger("LogoWidth", 150);
  });
  WriteBytes(KernelFile("userlogo.bmp"), MakeBitmap({.width = 100, .height = 50}));
  TSplashScreen splash;
  // The kernel directory ends in a separator; the doubled one is kept.
  EXPECT_EQ(splash.Image.Picture, (LoadingPicture{(dir_ / "kernel").string() + "//userlogo.bmp", 100, 50}));
  EXPECT_EQ(windows_.Last().Picture, splash.Image.Picture);
  EXPECT_EQ(splash.Image.Width, 295);  // the picture is centred in the design area
  EXPECT_EQ(splash.Image.Height, 220);
  EXPECT_EQ(splash.ClientHeight, 253);
}

TEST_F(SplashTest, RegistryLogoAndItsSize) {
  struct Case {
    const char* what;
    std::function<void(platform::Registry&, const std::string& goodBitmap)> fill;
    bool pictureLoaded;
    int32_t width, height;
  } cases[] = {
      {"missing logo file, both sizes",
       [](auto& r, auto&) {
         // A logo file that does not exist raises no message, unlike one that exists but cannot be
         // read as a bitmap; the sizes apply all the same.
         r.WriteString("UserLogo", "/nonexistent/logo.bmp");
         r.WriteInteger("LogoHeight", 100);
         r.WriteInteger("LogoWidth", 150);
       },
       false, 150, 100},
      {"loaded logo, no sizes", [](auto& r, auto& bmp) { r.WriteString("UserLogo", bmp); }, true, 295, 220},
      {"zero and negative sizes leave the area",
       [](auto& r, auto& bmp) {
         r.WriteString("UserLogo", bmp);
         r.WriteInteger("LogoHeight", 0);
         r.WriteInteger("LogoWidth", -3);
       },
       true, 295, 220},
      {"sizes without a logo value are not read",
       [](auto& r, auto&) {
         r.WriteInteger("LogoHeight", 100);
         r.WriteInteger("LogoWidth", 150);
       },
       false, 295, 220},
      {"a logo value that is not a text counts as absent",
       [](auto& r, auto&) {
         r.WriteInteger("UserLogo", 1);
         r.WriteInteger("LogoHeight", 100);
       },
       false, 295, 220},
      {"a size that is not an integer leaves that side",
       [](auto& r, auto&) {
         r.WriteString("UserLogo", "");
         // The two sides are read independently: the text leaves the height at 220 while the width
         // still becomes 150.
         r.WriteString("LogoHeight", "100");
         r.WriteInteger("LogoWidth", 150);
       },
       false, 150, 220},
      {"the largest height does not overflow the window",
       [](auto& r, auto&) {
         r.WriteString("UserLogo", "");
         // Adding 33 to this height would overflow, so the window height stays at INT32_MAX.
         r.WriteInteger("LogoHeight", INT32_MAX);
       },
       false, 295, INT32_MAX},
  };
  const std::string bmp = Bitmap("logo.bmp", 60, 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases write different sets of values, so one left over from the case before would change the
    // result.
    fs::remove(registryFile_);
    FillRegistry([&](platform::Registry& reg) { c.fill(reg, bmp); });
    TSplashScreen splash;
    EXPECT_EQ(splash.Image.Picture, (c.pictureLoaded ? LoadingPicture{bmp, 60, 40} : LoadingPicture{}));
    EXPECT_EQ(splash.Image.Width, c.width);
    EXPECT_EQ(splash.Image.Height, c.height);
    EXPECT_EQ(splash.ClientWidth, c.width);
    EXPECT_EQ(splash.ClientHeight, c.height == INT32_MAX ? INT32_MAX : c.height + 33);
    EXPECT_EQ(windows_.Last().ClientWidth, splash.ClientWidth);
    EXPECT_EQ(windows_.Last().ClientHeight, splash.ClientHeight);
  }
  EXPECT_TRUE(notices_.Notices().empty());
}

TEST_F(SplashTest, PictureThatCannotBeLoadedIsNamedAndTheBuiltInStays) {
  const std::string truncated = (dir_ / "cut.bmp").string();
  // The header is sound, but 10 of the 36 pixel bytes it needs are there.
  WriteBytes(truncated, MakeBitmap({.pixelBytes = 10}));
  const std::string text = (dir_ / "text.bmp").string();
  WriteText(text, "not a picture");
  for (const std::string& logo : {truncated, text}) {
    // Cleared per logo, so the comparison below also proves that there was exactly one message.
    notices_.Clear();
    FillRegistry([&](platform::Registry& reg) {
      reg.WriteString("UserLogo", logo);
      reg.WriteInteger("LogoWidth", 150);
    });
    TSplashScreen splash;
    EXPECT_EQ(notices_.Texts(), std::vector<std::string>{"Logo " + logo + " kann nicht geladen werden"});
    EXPECT_EQ(splash.Image.Picture, LoadingPicture{});
    EXPECT_EQ(windows_.Last().Picture, LoadingPicture{});
    EXPECT_EQ(splash.ClientWidth, 150);  // the size values still apply
  }

  notices_.Clear();
  // The registry still holds the loop's logo and its width of 150. One message and a width of 295
  // show that a kernel directory logo shuts the registry out even when it cannot be loaded.
  WriteText(KernelFile("userlogo.bmp"), "BM but nothing more");
  TSplashScreen splash;
  EXPECT_EQ(notices_.Texts(),
            std::vector<std::string>{"Logo " + KernelFile("userlogo.bmp") + " kann nicht geladen werden"});
  EXPECT_EQ(splash.Image.Picture, LoadingPicture{});
  EXPECT_EQ(splash.ClientWidth, 295);
}

TEST_F(SplashTest, SwitchedOffWindowNeverShows) {
  WriteBytes(KernelFile("userlogo.bmp"), MakeBitmap({.width = 100, .height = 50}));
  WriteText(KernelFile("userlogo.off"), "");
  TSplashScreen splash;
  EXPECT_FALSE(splash.SplashEnabled);
  EXPECT_EQ(splash.Image.Picture.Path, KernelFile("userlogo.bmp"));  // loaded, yet not shown
  // The loader's sequence: show, bring to front, repaint, reset, caption.
  splash.Show();
  splash.BringToFront();
  splash.Repaint();
  splash.Reset();
  splash.SetStatusText("Karte 0 wird geladen");
  EXPECT_EQ(splash.ClientWidth, 0);
  EXPECT_EQ(splash.ClientHeight, 0);
  EXPECT_FALSE(splash.Visible);
  const auto view = windows_.Last();
  // Visible tells just the state at the end; this also catches a window that was shown briefly
  // during the sequence.
  EXPECT_FALSE(view.EverVisible);
  EXPECT_EQ(view.ClientWidth, 0);
  EXPECT_EQ(view.ClientHeight, 0);
}

TEST_F(SplashTest, ResetStatusAndProgressDuringADownload) {
  {
    TSplashScreen splash;
    splash.Show();
    splash.BringToFront();
    splash.Repaint();
    // Progress and text are set first so that Reset has something to undo.
    splash.SetProgress(40);
    splash.SetStatusText("old");
    splash.Reset();
    EXPECT_EQ(splash.StatusBar.SimpleText, "Loading DSP Runtime System ...");
    EXPECT_EQ(splash.GetProgress(), 0);
    splash.SetStatusText("Karte 2 wird geladen");
    EXPECT_TRUE(windows_.Last().Visible);
    EXPECT_EQ(windows_.Last().StatusText, "Karte 2 wird geladen");

    // The bar keeps within its range; a larger value is a full bar.
    for (auto [set, got] : {std::pair{57, 57}, {100, 100}, {150, 100}, {-5, 0}, {INT32_MIN, 0}}) {
      splash.SetProgress(set);
      EXPECT_EQ(splash.GetProgress(), got) << set;
      EXPECT_EQ(windows_.Last().Progress, got) << set;
    }
    splash.Hide();
    EXPECT_FALSE(windows_.Last().Visible);
    char key = 27;  // Escape changes nothing
    splash.FormKeyPress(key);
    EXPECT_EQ(splash.GetProgress(), 0);
  }
  // The recorder keeps its record after the window is gone, which is also why the count below is
  // two.
  EXPECT_TRUE(windows_.Last().Destroyed);
  TSplashScreen second;  // one window per download
  EXPECT_EQ(windows_.Windows().size(), 2u);
}

}  // namespace
