/*
 * Makes device buses from named factories and holds the one in use. An installed bus takes
 * precedence; otherwise the environment's choice is made once and kept, even when it came out
 * null. One mutex guards the factory map and the installed pointer, while the last error is
 * separate for each thread.
 */
#include "platform/DeviceBus.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/PciBus.h"
#include "platform/Trace.h"

namespace platform {
namespace {

thread_local uint32_t lastError = 0;

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

// The pci backend is always there; a registration under its name replaces it.
std::unique_ptr<DeviceBus> MakeBuiltInPciBus(const std::string&) {
  const char* root = std::getenv("KX4_SYSFS_ROOT");
  return MakePciBus(root != nullptr && *root != '\0' ? root : kDefaultSysfsRoot);
}

std::map<std::string, BusFactory>& Backends() {
  static std::map<std::string, BusFactory> backends{{"pci", MakeBuiltInPciBus}};
  return backends;
}

DeviceBus* installed = nullptr;
std::unique_ptr<DeviceBus> chosen;

}  // namespace

std::string BoardInterfacePath(uint32_t subsystemDevice, uint32_t subsystemVendor, uint32_t revision,
                               std::string_view instance) {
  char ids[48];
  // Device 0x12, vendor 0x1057 and revision 3 give "&subsys_00121057&rev_03". Full 32-bit values
  // would need 37 characters, which still fit.
  std::snprintf(ids, sizeof ids, "&subsys_%04x%04x&rev_%02x", subsystemDevice, subsystemVendor, revision);
  std::string path(kBoardPathBus);
  path += kBoardPathSeparator;
  path += kBoardPathIds;
  path += ids;
  path += kBoardPathSeparator;
  path += instance;
  path += kBoardPathSeparator;
  path += kBoardPathClass;
  return path;
}

uint32_t GetLastError() { return lastError; }
void SetLastError(uint32_t code) { lastError = code; }

void RegisterBusBackend(const std::string& name, BusFactory factory) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Backends()[name] = std::move(factory);
}

std::unique_ptr<DeviceBus> MakeBus(const std::string& selection, std::string* reason) {
  // Only the first colon splits: "sim:a:b" gives name "sim" and arguments "a:b". Without a colon
  // the whole selection is the name.
  const auto colon = selection.find(':');
  const std::string name = selection.substr(0, colon);
  const std::string arguments = colon == std::string::npos ? "" : selection.substr(colon + 1);
  // Copied under the lock but called after its release, so a factory that uses the registry itself
  // does not deadlock on the non-recursive mutex.
  BusFactory factory;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Backends().find(name);
    if (it != Backends().end()) factory = it->second;
  }
  if (!factory) {
    if (reason != nullptr) *reason = "no device-bus backend \"" + EscapeForTrace(name) + "\"";
    return nullptr;
  }
  return factory(arguments);
}

DeviceBus* GetDeviceBus() {
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (installed != nullptr) return installed;
  }
  static std::once_flag once;
  // The registry lock must be released by now, because MakeBus takes it again.
  std::call_once(once, [] {
    const char* env = std::getenv("KX4_BOARDS");
    const std::string selection = env != nullptr && *env != '\0' ? env : "pci";
    std::string reason;
    chosen = MakeBus(selection, &reason);
    if (!chosen) WriteTraceLine("KX4_BOARDS=" + EscapeForTrace(selection) + ": " + reason);
  });
  return chosen.get();
}

DeviceBus* SetDeviceBus(DeviceBus* bus) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  DeviceBus* previous = installed;
  installed = bus;
  return previous;
}

}  // namespace platform
