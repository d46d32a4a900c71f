#include "functions/DSPFunctions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"
#include "board/TRACE.h"
#include "bringup/DSPFunctions_Level1.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace {

// ReadKernelId's answer buffer and the caller's text buffer.
constexpr int32_t kKernelIdWords = 51;
constexpr size_t kKernelIdChars = 51;

// The full file name of the loaded module whose file is named Name, from the
// process's memory map; empty when none is loaded.
std::string LoadedModuleFile(const std::string& Name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const size_t base = path.rfind('/');
    if (path.compare(base + 1, std::string::npos, Name) == 0) return path;
  }
  return {};
}

}  // namespace

std::string ProgramFileName() {
  // The whole name, however long: a cut one would name another directory.
  // readlink says nothing of a cut, so a name that fills the buffer is read
  // again into a larger one.
  int error = ENAMETOOLONG;
  for (size_t size = 4096; size <= (size_t{1} << 20); size *= 2) {
    std::string buffer(size, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), size);
    if (n <= 0) {
      error = n < 0 ? errno : ENOENT;
      break;
    }
    if (static_cast<size_t>(n) < size) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
  }
  // The program directory is then empty, so its files are looked for in the
  // working directory: said once, as every later look fails alike.
  static std::once_flag said;
  std::call_once(said, [error] {
    Trace("program directory not found: /proc/self/exe cannot be read (" + platform::ErrnoText(error) +
          "); the program's files are looked for in the working directory");
  });
  return {};
}

void InitLibrary(const std::string& ModuleName) {
  KernelDirectory = GetModuleDirectory(ModuleName);
  for (auto& list : RealtimeFunctionLists) list = std::make_unique<TRealtimeFunctionList>();
}

std::string GetModuleDirectory(const std::string& ModuleName) {
  if (ModuleName.empty()) {
    const std::string file = ProgramFileName();
    const size_t last = file.rfind('/');
    if (last == std::string::npos || last == 0) return {};
    return file.substr(0, last + 1);
  }
  std::string file = LoadedModuleFile(ModuleName);
  if (file.empty()) file = ProgramFileName();
  std::transform(file.begin(), file.end(), file.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (file.size() < ModuleName.size()) return {};
  return file.substr(0, file.size() - ModuleName.size());
}

std::string GetProgramDirectory() {
  const std::string file = ProgramFileName();
  const size_t last = file.find_last_of("/\\");
  if (last == std::string::npos) return {};
  return file.substr(0, last + 1);
}

int32_t OpenBoard(int32_t Board) {
  if (Board < 0 || Board > 15) return 0;
  auto& slot = AdapterTable[Board];
  if (!slot) {
    slot = std::make_unique<TDSP56301_PCIAdapter>();
    SetBoardSettingsDefaults(static_cast<uint32_t>(Board));
  }
  TDSP56301_PCIAdapter& a = *slot;
  const int32_t before = a.OpenCount;
  if (a.Open(Board) != kBoardOk) return 0;
  if (before != 0) return 1;
  if (KernelDirectory.empty()) KernelDirectory = GetProgramDirectory();

  TBoardInfo info;
  if (a.IsKernelLoaded()) {
    ReadBoardInfo(Board, info);
    DetectBoardExtensions(Board);
    return 1;
  }
  std::string why;
  if (!BootDSP(Board, &why)) {
    a.ResetDSP();
    a.ClearKernelLoadedFlag();
    a.Close();
    // The open fails without a message: this line is what tells a board
    // that did not boot from one that is not there.
    Trace(BoardPrefix(Board) + " open failed, the board is closed again: its bootstrap was not written: " + why);
    return 0;
  }
  platform::Sleep(500);
  ReadBoardInfo(Board, info);
  const char* file = IsFourModuleModel(info.ModelName) ? kFourModuleKernelFileName : kKernelFileName;
  // A missing kernel file or a refused download (0x55000000) counts as open:
  // the window brings such a board up on its own.
  if (LoadKernelAndConfigure(Board, KernelDirectory, file) > 0) {
    platform::Sleep(500);
    DetectBoardExtensions(Board);
    return 1;
  }
  a.Close();
  return 0;
}

int32_t CloseBoard(int32_t Board) {
  if (!IsBoardOpen(Board)) return 0;
  TDSP56301_PCIAdapter& a = *AdapterTable[Board];
  a.Close();
  return a.OpenCount;
}

bool ReadKernelId(int32_t Board, char* Text) {
  if (!IsBoardOpen(Board) || Text == nullptr) return false;
  int32_t words[kKernelIdWords] = {};
  int32_t count = kKernelIdWords;
  if (AdapterTable[Board]->C1(dsp::kVecSetup, dsp::kCmdKernelId, nullptr, 0, words, count) != kBoardOk) return false;
  // The text runs over words 0 to n div 4, never beyond the answer buffer
  // nor the 50 characters the text buffer holds.
  const uint32_t k = static_cast<uint32_t>(count) >> 2;
  const uint32_t last = std::min<uint32_t>(k, kKernelIdWords - 1);
  size_t at = 0;
  for (uint32_t i = 0; i <= last && at + 1 < kKernelIdChars; ++i) {
    for (int shift = 16; shift >= 0 && at + 1 < kKernelIdChars; shift -= 8) {
      Text[at++] = static_cast<char>((words[i] >> shift) & 0xFF);
    }
  }
  Text[at] = '\0';
  return true;
}

std::string GetKernelIdText(int32_t Board) {
  char text[kKernelIdChars] = {};
  if (!ReadKernelId(Board, text)) return "----";
  return std::string(text, strnlen(text, kKernelIdChars));
}

std::string GetDriverVersionText(int32_t Board) {
  if (!IsBoardOpen(Board)) return "----";
  TDSP56301_PCIAdapter& a = *AdapterTable[Board];
  if (a.HardwareLock() != kBoardOk) return "----";
  const uint32_t version = a.DriverVersion;
  a.HardwareUnLock();
  return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
}

int32_t IsKernelRunning(int32_t Board) {
  if (!IsBoardOpen(Board)) return 0;
  return AdapterTable[Board]->IsKernelLoaded() ? 1 : 0;
}

int32_t ForceKernelReload(int32_t Board) {
  if (!IsBoardOpen(Board)) return 1;
  return AdapterTable[Board]->ClearKernelLoadedFlag() == kBoardOk ? 0 : 1;
}

int32_t ReadMaxADBufferSize() {
  platform::Registry registry;
  if (registry.OpenKey(platform::kProgramRegistryKey, true)) {
    if (const auto value = registry.ReadInteger("MaxADBufferSize")) return *value < 0 ? 1 : *value;
  }
  return 32768;
}

bool ReadUseSWADTeil(int32_t Board) {
  (void)Board;
  platform::Registry registry;
  if (!registry.OpenKey(platform::kProgramRegistryKey, true)) return false;
  const auto value = registry.ReadInteger("UseSWADTeil");
  return value && *value == 1;
}
