// Any bytes as a registry file: the reader must neither crash nor read out of
// bounds, and whatever it understood must come back unchanged after being
// written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const platform::RegistryDocument document = platform::ParseRegistryText(bytes);

  const std::string text = platform::FormatRegistryText(document);
  if (platform::ParseRegistryText(text) != document) std::abort();

  if (const auto* section = document.FindSection("HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI")) {
    for (const char* name : {"UserLogo", "LogoHeight", "LogoWidth", "MaxADBufferSize", "UseSWADTeil"}) {
      if (const auto* value = platform::FindValue(*section, name)) {
        if (value->Type == platform::RegistryValueType::Integer && !value->Text.empty()) std::abort();
      }
    }
  }
  return 0;
}
