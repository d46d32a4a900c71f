// The two kernel downloads over the board: the block protocol, one checked
// command 87 per block under the loading window, and the older word protocol
// under one hardware lock for the whole file.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"
#include "bringup/ConfigTables.h"
#include "bringup/DSPFunctions_Level1.h"
#include "bringup/KernelFile.h"
#include "bringup/Splash.h"
#include "platform/Clock.h"
#include "platform/UserNotice.h"

namespace {

TDSP56301_PCIAdapter& Adapter(int32_t Board) { return *AdapterTable[Board]; }

void ShowFileNotFound(const std::string& FileName) {
  platform::ShowUserMessage("Fehler: Datei " + FileName + " nicht gefunden");
}

// The whole file as bytes; nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool CanOpenForReading(const std::string& FileName, uint64_t* Size = nullptr) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(FileName, ec)) return false;
  std::ifstream in(FileName, std::ios::binary);
  if (!in) return false;
  if (Size != nullptr) *Size = std::filesystem::file_size(FileName, ec);
  return true;
}

std::string WithSeparator(std::string Dir) {
  if (!Dir.empty() && Dir.back() != '/') Dir += '/';
  return Dir;
}

bool FileExists(const std::string& Path) {
  std::error_code ec;
  return std::filesystem::exists(Path, ec);
}

}  // namespace

int32_t LoadKernelFile(const std::string& Caption, int32_t Board, const std::string& FileName) {
  auto splash = std::make_unique<TSplashScreen>();
  splash->Show();
  splash->BringToFront();
  splash->Repaint();
  splash->Reset();
  splash->SetStatusText(Caption);

  uint64_t size = 0;
  if (!CanOpenForReading(FileName, &size)) {
    splash->Hide();
    ShowFileNotFound(FileName);
    return kNotPossible;
  }
  const uint64_t divisor = std::max<uint64_t>(1, size / 10 / 100);

  const auto bytes = ReadWholeFile(FileName);
  if (!bytes) return 0;
  if (bytes->empty()) {
    splash->Close();
    return 0;
  }
  TKernelFileText file(*bytes);
  TDSP56301_PCIAdapter& a = Adapter(Board);
  const auto progress = [&](int32_t announced) {
    const uint64_t q = static_cast<uint32_t>(announced) / divisor;
    if (q > static_cast<uint64_t>(splash->GetProgress())) {
      splash->SetProgress(static_cast<int32_t>(std::min<uint64_t>(q, INT32_MAX)));
    }
  };
  const auto send = [&](const TKernelBlock& block) {
    bool accepted = true;
    if (block.Complete) {
      const auto length = static_cast<uint32_t>(block.WordList.size());
      if (block.SpaceCode == kStartBlockCode) {
        // The start block has no answer, and its exchange's result does not
        // decide the download.
        a.C0(dsp::kVecKernelBlock, dsp::kNoCommandWord, block.WordList.data(), length, nullptr, 0);
      } else {
        accepted = false;
        for (int attempt = 0; attempt < 2 && !accepted; ++attempt) {
          int32_t answer = 0;
          accepted = a.C0(dsp::kVecKernelBlock, dsp::kNoCommandWord, block.WordList.data(), length, &answer,
                          1) == kBoardOk &&
                     (answer & 0xFFFFFF) == (block.Checksum & 0xFFFFFF);
        }
      }
    }
    if (accepted) platform::Sleep(10);
    return accepted;
  };
  const TBlockProtocolRead read = ReadKernelBlocks(file, send, progress);
  if (read.Result != TKernelReadResult::Done) {
    splash->Close();
    a.ClearKernelLoadedFlag();
    return kNotPossible;
  }
  if (read.Announced > 0) a.SetKernelLoadedFlag();
  return read.Announced;
}

int32_t LoadKernelFromDir(int32_t Board, std::string Dir, const std::string& FileName) {
  if (!IsBoardOpen(Board)) return kNotPossible;
  Dir = WithSeparator(Dir);
  std::string path = Dir + FileName;
  if (!FileExists(path)) path = Dir + "../" + FileName;
  if (!FileExists(path)) return kNotPossible;
  return LoadKernelFile("Karte " + std::to_string(Board) + " wird geladen", Board, path);
}

int32_t LoadKernelAndConfigure(int32_t Board, std::string Dir, const std::string& FileName) {
  Dir = WithSeparator(Dir);
  TBoardInfo info;
  ReadBoardInfo(Board, info);
  const int32_t r = LoadKernelFromDir(Board, Dir, FileName);
  platform::Sleep(500);
  SendMemoryMap(Board);
  SendConfigTable(Board);
  if (IsBoardOpen(Board)) Adapter(Board).FlushReceive();
  return r;
}

int32_t LoadKernelFileLegacy(int32_t Board, const std::string& FileName) {
  if (!CanOpenForReading(FileName)) {
    ShowFileNotFound(FileName);
    return -1;
  }
  const auto bytes = ReadWholeFile(FileName);
  if (!bytes || bytes->empty()) return 0;
  TKernelFileText file(*bytes);
  TLegacyPort port;
  port.SendCount = [Board](int32_t count) {
    return BoardHostExchange(Board, dsp::kVecKernelBlock, &count, 1, nullptr, 0);
  };
  port.ReadBack = [Board] { return BoardReadWord(Board); };
  port.WriteWord = [Board](int32_t word) { BoardWriteWord(Board, word); };
  port.WriteBlock = [Board](const int32_t* words, int32_t count) { return BoardWriteBlock(Board, words, count); };
  port.BlockDone = [] { platform::Sleep(10); };
  const TLegacyRead read = ReadKernelWords(file, port);
  TDSP56301_PCIAdapter& a = Adapter(Board);
  switch (read.Result) {
    case TKernelReadResult::Refused:
      return kNotPossible;
    case TKernelReadResult::Malformed:
      a.ClearKernelLoadedFlag();
      return kNotPossible;
    case TKernelReadResult::Done:
      break;
  }
  if (read.Announced > 0) a.SetKernelLoadedFlag();
  return read.Announced;
}

int32_t LoadKernelFromDirLegacy(int32_t Board, std::string Dir, const std::string& FileName) {
  if (!IsBoardOpen(Board)) return kNotPossible;
  Dir = WithSeparator(Dir);
  TDSP56301_PCIAdapter& a = Adapter(Board);
  if (a.HardwareLock() != kBoardOk) return kNotPossible;
  const int32_t r = LoadKernelFileLegacy(Board, Dir + FileName);
  a.HardwareUnLock();
  return r;
}

int32_t LoadKernelAndConfigureLegacy(int32_t Board, std::string Dir, const std::string& FileName) {
  Dir = WithSeparator(Dir);
  TBoardInfo info;
  ReadBoardInfo(Board, info);
  const int32_t r = LoadKernelFromDirLegacy(Board, Dir, FileName);
  SendMemoryMap(Board);
  SendConfigTable(Board);
  return r;
}
