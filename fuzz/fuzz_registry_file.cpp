// Any bytes as a registry file: the reader must neither crash nor read out of
// bounds, must give back every byte it was given, and a value it writes must
// read back while every other value of the key stays as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegistryFile.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kKey = "HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI";

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::RegistryFile file(bytes);
  Check(file.Bytes() == bytes);
  if (!file.Readable()) return 0;
  const std::vector<platform::RegistryValue> before = file.Values(kKey);
  for (const auto& v : before) Check(v.Type != platform::RegistryValueType::Integer || v.Text.empty());

  // The input's last byte chooses the value to write.
  static const char* const kNames[] = {"UserLogo", "LogoHeight", "MaxADBufferSize", ""};
  const uint8_t choice = size == 0 ? 0 : data[size - 1];
  platform::RegistryValue value{kNames[choice % 4], platform::RegistryValueType::String, "C:\\a \"b\"\\", 0};
  if (choice & 4) value = {kNames[choice % 4], platform::RegistryValueType::Integer, "", -2};

  std::vector<platform::RegistryValue> expected;
  bool replaced = false;
  for (auto v : before) {
    if (SameName(v.Name, value.Name)) {
      v.Type = value.Type;
      v.Text = value.Text;
      v.Integer = value.Integer;
      replaced = true;
    }
    expected.push_back(v);
  }
  if (!replaced) expected.push_back(value);

  file.SetValue(kKey, value);
  const platform::RegistryFile again(file.Bytes());
  Check(again.HasKey(kKey));
  Check(again.Values(kKey) == expected);
  return 0;
}
