// The registry store: a .reg text file behind the class-library style
// accessor.
#include "platform/Registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using platform::Registry;

namespace {

const std::string kKey = platform::kProgramRegistryKey;
const std::string kSection = "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI]";
const std::string kHeader = "Windows Registry Editor Version 5.00";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kx4-registry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ / "config" / "Quorvane" / "KX4PCI.reg";
    path_.emplace(file_.string());
  }
  void TearDown() override {
    path_.reset();
    fs::remove_all(dir_);
  }
  // A file holding the program's key with the given value lines.
  void WriteKey(const std::string& lines) { WriteFile(file_, kHeader + "\r\n\r\n" + kSection + "\r\n" + lines); }

  fs::path dir_;
  fs::path file_;
  std::optional<platform::ScopedRegistryPath> path_;
};

TEST_F(RegistryTest, CreatingMakesFileAndDirectoryAndValuesRoundTrip) {
  {
    Registry reg;
    ASSERT_FALSE(reg.OpenKey(kKey, false));  // nothing there yet, and nothing made
    EXPECT_FALSE(fs::exists(file_.parent_path()));
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    EXPECT_EQ(reg.CurrentPath(), "HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI");
    EXPECT_EQ(ReadFile(file_), kHeader + "\r\n\r\n" + kSection + "\r\n\r\n");
    EXPECT_TRUE(reg.WriteString("UserLogo", "C:\\logos\\a \"b\".bmp"));
    EXPECT_TRUE(reg.WriteString("Empty", ""));
    EXPECT_TRUE(reg.WriteInteger("MaxADBufferSize", -5));
    EXPECT_TRUE(reg.WriteInteger("UseSWADTeil", 1));
    EXPECT_TRUE(reg.WriteInteger("UseSWADTeil", 0x7FFFFFFF));  // overwrite keeps one entry
    EXPECT_EQ(reg.ReadInteger("MaxADBufferSize"), -5);         // visible at once
  }
  EXPECT_EQ(ReadFile(file_), kHeader + "\r\n\r\n" + kSection + "\r\n" +
                                 "\"UserLogo\"=\"C:\\\\logos\\\\a \\\"b\\\".bmp\"\r\n"
                                 "\"Empty\"=\"\"\r\n"
                                 "\"MaxADBufferSize\"=dword:fffffffb\r\n"
                                 "\"UseSWADTeil\"=dword:7fffffff\r\n\r\n");

  Registry again;
  ASSERT_TRUE(again.OpenKey("\\" + kKey + "\\", false));  // surrounding separators do not matter
  EXPECT_EQ(again.ReadString("UserLogo"), "C:\\logos\\a \"b\".bmp");
  EXPECT_EQ(again.ReadString("Empty"), "");
  EXPECT_EQ(again.ReadInteger("MaxADBufferSize"), -5);
  EXPECT_EQ(again.ReadInteger("UseSWADTeil"), 0x7FFFFFFF);
  EXPECT_FALSE(again.ValueExists("LogoHeight"));
  EXPECT_EQ(again.ReadInteger("LogoHeight"), std::nullopt);
  again.CloseKey();
  EXPECT_FALSE(again.ValueExists("UserLogo"));
  EXPECT_FALSE(again.WriteInteger("LogoHeight", 1));
}

TEST_F(RegistryTest, ValueOfAnotherTypeCountsAsAbsent) {
  WriteKey("\"UserLogo\"=dword:00000001\r\n"
           "\"LogoHeight\"=\"100\"\r\n"
           "\"Blob\"=hex:01,02,\\\r\n  03\r\n");
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  for (const char* name : {"UserLogo", "LogoHeight", "Blob"}) EXPECT_TRUE(reg.ValueExists(name)) << name;
  EXPECT_EQ(reg.ReadString("UserLogo"), std::nullopt);
  EXPECT_EQ(reg.ReadInteger("UserLogo"), 1);
  EXPECT_EQ(reg.ReadInteger("LogoHeight"), std::nullopt);
  EXPECT_EQ(reg.ReadString("LogoHeight"), "100");
  EXPECT_EQ(reg.ReadString("Blob"), std::nullopt);
  EXPECT_EQ(reg.ReadInteger("Blob"), std::nullopt);
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCase) {
  WriteFile(file_, "[hkey_local_machine\\SOFTWARE\\quorvane\\kx4pci]\n\"userlogo\"=\"x\"\n");
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadString("UserLogo"), "x");
  ASSERT_TRUE(reg.WriteString("USERLOGO", "y"));  // the same value, keeping its spelling
  EXPECT_NE(ReadFile(file_).find("\"userlogo\"=\"y\""), std::string::npos);
  EXPECT_EQ(ReadFile(file_).find("USERLOGO"), std::string::npos);
  EXPECT_EQ(Registry().OpenKey("Software\\Quorvane", false), true);  // a key above an existing one
  EXPECT_EQ(Registry().OpenKey("Software\\Other", false), false);
}

TEST_F(RegistryTest, KeyThatCanBeNeitherOpenedNorCreatedGivesFalse) {
  // The registry's directory would have to be made where a plain file is.
  WriteFile(dir_ / "config", "not a directory");
  Registry reg;
  EXPECT_FALSE(reg.OpenKey(kKey, true));
  EXPECT_FALSE(reg.IsOpen());
  EXPECT_EQ(reg.ReadInteger("MaxADBufferSize"), std::nullopt);
  EXPECT_FALSE(reg.WriteInteger("MaxADBufferSize", 1));
}

TEST_F(RegistryTest, UnreadableFileIsNeverReplaced) {
  fs::create_directories(file_);  // the path is a directory: nothing to read
  Registry reg;
  EXPECT_FALSE(reg.OpenKey(kKey, true));
  EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(RegistryTest, WriteKeepsEverythingElseInTheFile) {
  WriteFile(file_, kHeader + "\r\n\r\n[HKEY_CURRENT_USER\\Other]\r\n\"Keep\"=\"me\"\r\n\r\n" + kSection +
                       "\r\n\"Blob\"=hex(7):41,00,00,00\r\n\"MaxADBufferSize\"=dword:00000010\r\n");
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  // Someone else writes after the key was opened; that value survives ours.
  {
    Registry other;
    ASSERT_TRUE(other.OpenKey(kKey, false));
    ASSERT_TRUE(other.WriteInteger("UseSWADTeil", 1));
  }
  ASSERT_TRUE(reg.WriteInteger("MaxADBufferSize", 0x20));
  EXPECT_EQ(ReadFile(file_), kHeader + "\r\n\r\n[HKEY_CURRENT_USER\\Other]\r\n\"Keep\"=\"me\"\r\n\r\n" + kSection +
                                 "\r\n\"Blob\"=hex(7):41,00,00,00\r\n\"MaxADBufferSize\"=dword:00000020\r\n"
                                 "\"UseSWADTeil\"=dword:00000001\r\n\r\n");
}

TEST_F(RegistryTest, WriteReplacesTheFileWhole) {
  WriteKey("\"MaxADBufferSize\"=dword:00000010\r\n");
  ::chmod(file_.c_str(), 0600);
  const std::string before = ReadFile(file_);
  // A reader that has the old file open keeps seeing the old file, whole:
  // the new contents arrive as a new file, not by rewriting the old one.
  const int reader = ::open(file_.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  ASSERT_TRUE(reg.WriteInteger("MaxADBufferSize", 0x40));

  std::string seen(before.size() + 16, '\0');
  const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
  ::close(reader);
  ASSERT_GE(n, 0);
  seen.resize(static_cast<size_t>(n));
  EXPECT_EQ(seen, before);
  EXPECT_NE(ReadFile(file_).find("dword:00000040"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the file keeps its permissions
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file_.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST_F(RegistryTest, WriteThroughALinkKeepsTheLink) {
  const fs::path real = dir_ / "real.reg";
  WriteFile(real, kHeader + "\r\n");
  fs::create_directories(file_.parent_path());
  fs::create_symlink(real, file_);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  ASSERT_TRUE(reg.WriteString("UserLogo", "x"));
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_NE(ReadFile(real).find("\"UserLogo\"=\"x\""), std::string::npos);
}

TEST_F(RegistryTest, LineBreakInTextOrNameIsRefused) {
  WriteKey("");
  const std::string before = ReadFile(file_);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_FALSE(reg.WriteString("UserLogo", "a\nb"));
  EXPECT_FALSE(reg.WriteString("UserLogo", "a\rb"));
  EXPECT_FALSE(reg.WriteInteger("Logo\nHeight", 1));
  EXPECT_FALSE(reg.OpenKey("Software\\a\nb", true));
  EXPECT_EQ(ReadFile(file_), before);
}

// Each case is a file; the program's key should end up with exactly the
// expected values, whatever else the file holds.
struct ParseCase {
  const char* what;
  std::string text;
  std::vector<platform::RegistryValue> expected;
};

platform::RegistryValue Str(std::string name, std::string text) {
  return {std::move(name), platform::RegistryValueType::String, std::move(text), 0};
}
platform::RegistryValue Int(const char* name, int32_t v) { return {name, platform::RegistryValueType::Integer, "", v}; }

TEST(RegistryParse, MalformedLinesArePassedOver) {
  const std::string s = kSection + "\n";
  const std::vector<ParseCase> cases = {
      {"plain, LF endings, no header", s + "\"A\"=\"x\"\n\"B\"=dword:0000000a\n", {Str("A", "x"), Int("B", 10)}},
      {"CR LF and blanks around '='", s + "\"A\" = \"x\"\r\n  \"B\"=dword:a  \r\n", {Str("A", "x"), Int("B", 10)}},
      {"escapes", s + R"("A\"\\"="q\"\\\x")" "\n", {Str("A\"\\", "q\"\\\\x")}},
      {"default value", s + "@=\"d\"\n", {Str("", "d")}},
      {"later entry wins", s + "\"A\"=\"x\"\n\"a\"=dword:00000002\n", {Int("A", 2)}},
      {"unterminated text", s + "\"A\"=\"x\n\"B\"=\"x\\\"\n\"C\n", {}},
      {"text after the closing quote", s + "\"A\"=\"x\" y\n", {}},
      {"bad dwords", s + "\"A\"=dword:\n\"B\"=dword:123456789\n\"C\"=dword:12g\n\"D\"=dword:-1\n", {}},
      {"missing '=' or data", s + "\"A\"\n\"B\"=\n\"C\" \"x\"\n@\n", {}},
      {"unknown forms and deletions", s + "\"A\"=-\n\"B\"=qword:1\n\"C\"=hexagon\n\"D\"=x\n", {}},
      {"values before any key", "\"A\"=\"x\"\n" + s, {}},
      {"deleted key swallows its values", "[-" + s.substr(1) + "\"A\"=\"x\"\n", {}},
      {"comment and junk lines", s + "; \"A\"=\"x\"\nfoo\n[\n[]\n" + s + "\x01\xff\n\"B\"=\"y\"\n", {Str("B", "y")}},
      {"NUL bytes stay in texts", s + std::string("\"A\"=\"a\0b\"\n", 11), {Str("A", std::string("a\0b", 3))}},
  };
  for (const auto& c : cases) {
    const auto doc = platform::ParseRegistryText(c.text);
    const auto* section = doc.FindSection("HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI");
    const std::vector<platform::RegistryValue> got = section ? section->Values : std::vector<platform::RegistryValue>{};
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(RegistryParse, ReadsUtf16ExportsAndRoundTrips) {
  // regedit's own export: UTF-16LE with a byte-order mark.
  const std::string text = kHeader + "\r\n\r\n" + kSection + "\r\n\"UserLogo\"=\"C:\\\\l\xE4.bmp\"\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : text) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  const auto doc = platform::ParseRegistryText(utf16);
  const auto* section = doc.FindSection("HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI");
  ASSERT_NE(section, nullptr);
  ASSERT_EQ(section->Values.size(), 1u);
  EXPECT_EQ(section->Values[0].Text, "C:\\l\xE4.bmp");
  EXPECT_EQ(platform::ParseRegistryText(platform::FormatRegistryText(doc)), doc);
}

TEST(RegistryPath, ComesFromTheEnvironment) {
  struct Case {
    const char* registry;
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/x/my.reg", "/cfg", "/home/u", "/x/my.reg"},
      {"", "/cfg", "/home/u", "/cfg/Quorvane/KX4PCI.reg"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/Quorvane/KX4PCI.reg"},
      {nullptr, "relative/cfg", "/home/u", "/home/u/.config/Quorvane/KX4PCI.reg"},  // must be absolute
  };
  for (const auto& c : cases) {
    ScopedEnv r("KX4PCI_REGISTRY", c.registry), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(platform::RegistryFilePath(), c.expected);
  }
}

}  // namespace
