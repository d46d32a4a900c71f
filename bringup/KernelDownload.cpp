// The two kernel downloads over the board: the block protocol, one checked
// command 87 per block under the loading window, and the older word protocol
// under one hardware lock for the whole file.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"
#include "bringup/ConfigTables.h"
#include "bringup/DSPFunctions_Level1.h"
#include "bringup/KernelFile.h"
#include "bringup/Splash.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/UserNotice.h"

namespace {

TDSP56301_PCIAdapter& Adapter(int32_t Board) { return *AdapterTable[Board]; }

void ShowFileNotFound(const std::string& FileName) {
  platform::ShowUserMessage("Fehler: Datei " + FileName + " nicht gefunden");
}

// True for the ends of a download that leave the board without a kernel,
// so that its kernel-loaded bit is cleared.
bool Failed(TKernelReadResult Result) {
  return Result == TKernelReadResult::Malformed || Result == TKernelReadResult::ReadFailed ||
         Result == TKernelReadResult::NoStartBlock;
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
  {
    // Opened as a file of bytes for its size, and closed again.
    const platform::RegularFile probe(FileName);
    if (!probe.IsOpen()) {
      splash->Hide();
      ShowFileNotFound(FileName);
      return kNotPossible;
    }
    size = probe.Size();
  }
  const uint64_t divisor = std::max<uint64_t>(1, size / 10 / 100);

  platform::RegularFile in(FileName);
  if (!in.IsOpen()) return 0;
  TKernelFileText file(in);
  TDSP56301_PCIAdapter& a = Adapter(Board);
  const auto fail = [&] {
    splash->Close();
    a.ClearKernelLoadedFlag();
    return kNotPossible;
  };
  if (!file.HasLines()) {
    if (file.ReadFailed()) return fail();
    splash->Close();  // an empty file
    return 0;
  }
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
  if (read.Result != TKernelReadResult::Done) return fail();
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
  if (!platform::RegularFile(FileName).IsOpen()) {
    ShowFileNotFound(FileName);
    return -1;
  }
  platform::RegularFile in(FileName);
  if (!in.IsOpen()) return 0;
  TKernelFileText file(in);
  TDSP56301_PCIAdapter& a = Adapter(Board);
  const auto fail = [&] {
    a.ClearKernelLoadedFlag();
    return kNotPossible;
  };
  if (!file.HasLines()) return file.ReadFailed() ? fail() : 0;
  TLegacyPort port;
  port.SendCount = [Board](int32_t count) {
    return BoardHostExchange(Board, dsp::kVecKernelBlock, &count, 1, nullptr, 0);
  };
  port.ReadBack = [Board] { return BoardReadWord(Board); };
  port.WriteWord = [Board](int32_t word) { BoardWriteWord(Board, word); };
  port.WriteBlock = [Board](const int32_t* words, int32_t count) { return BoardWriteBlock(Board, words, count); };
  port.BlockDone = [] { platform::Sleep(10); };
  const TLegacyRead read = ReadKernelWords(file, port);
  if (read.Result == TKernelReadResult::Refused) return kNotPossible;
  if (Failed(read.Result)) return fail();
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
