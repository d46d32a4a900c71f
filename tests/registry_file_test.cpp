// The .reg text format of the settings file: what a file's lines mean, and
// that every line is kept as it was read.
#include "platform/RegistryFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kSection = "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI]";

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
    const platform::RegistryFile file(c.text);
    EXPECT_EQ(file.Values("HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI"), c.expected) << c.what;
    EXPECT_EQ(file.Bytes(), c.text) << c.what << ": every line kept";
  }
}

}  // namespace
