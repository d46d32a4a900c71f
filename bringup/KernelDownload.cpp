// The two kernel downloads over the board: the block protocol, one checked
// command 87 per block under the loading window, and the older word protocol
// under one hardware lock for the whole file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"
#include "board/TRACE.h"
#include "bringup/ConfigTables.h"
#include "bringup/DSPFunctions_Level1.h"
#include "platform/Trace.h"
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

std::string Hex6(int32_t Word) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(Word) & 0xFFFFFFu);
  return text;
}

// A download that did not bring the kernel up names its file and why in one
// trace line, so that a damaged file can be told from a board that fails.
void TraceDownloadFailed(int32_t Board, const std::string& FileName, const std::string& Why) {
  Trace(BoardPrefix(Board) + " kernel file " + platform::EscapeForTrace(FileName) + ": download failed: " + Why);
}

// Whatever went wrong before a block went out, the DSP runs no kernel: the
// trace says why, and the board's commands for the kernel need not wait.
void MarkNoKernel(TDSP56301_PCIAdapter& a, int32_t Board, const std::string& FileName, const std::string& Why) {
  TraceDownloadFailed(Board, FileName, Why);
  a.SetKernelDownloadFailed(true);
}

// Why an opened kernel file has nothing to download; empty when it has lines.
std::string WhyNoLines(const platform::RegularFile& In, TKernelFileText& File) {
  if (File.HasLines()) return {};
  return File.ReadFailed() ? "a read failed: " + In.ErrorText() : "the file is empty";
}

// A download read to its end: the kernel counts as loaded when its blocks
// announced any words. Gives the words announced.
int32_t DownloadDone(TDSP56301_PCIAdapter& a, int32_t Board, const std::string& FileName, int32_t Announced) {
  if (Announced > 0) {
    a.SetKernelLoadedFlag();
  } else {
    TraceDownloadFailed(Board, FileName, "its blocks announce no words");
  }
  return Announced;
}

// Why the reader ended the download; Refusal says how the DSP refused a block.
std::string FaultText(TKernelFault Fault, int64_t Line, const std::string& Refusal, const std::string& ReadError) {
  const std::string line = "line " + std::to_string(Line);
  switch (Fault) {
    case TKernelFault::NotACountLine: return line + " is not a block count";
    case TKernelFault::NotAnAddressLine: return line + " is not a memory letter with a load address";
    case TKernelFault::BlockTooLarge: return "the block at " + line + " is larger than the loader takes";
    case TKernelFault::CutShort: return "the file ends inside the block at " + line + " (cut short)";
    case TKernelFault::BlockRefused: return "the block at " + line + " " + Refusal;
    case TKernelFault::NoStartBlock: return "the file ends without a start block";
    case TKernelFault::ReadError: return "a read failed after " + line + ": " + ReadError;
    case TKernelFault::None: break;
  }
  return "no kernel was started";
}

}  // namespace

int32_t LoadKernelFile(const std::string& Caption, int32_t Board, const std::string& FileName) {
  auto splash = std::make_unique<TSplashScreen>();
  splash->Show();
  splash->BringToFront();
  splash->Repaint();
  splash->Reset();
  splash->SetStatusText(Caption);

  TDSP56301_PCIAdapter& a = Adapter(Board);
  uint64_t size = 0;
  {
    // Opened as a file of bytes for its size, and closed again.
    const platform::RegularFile probe(FileName);
    if (!probe.IsOpen()) {
      MarkNoKernel(a, Board, FileName, "cannot be opened: " + probe.ErrorText());
      splash->Hide();
      ShowFileNotFound(FileName);
      return kNotPossible;
    }
    size = probe.Size();
  }
  const uint64_t divisor = std::max<uint64_t>(1, size / 10 / 100);

  platform::RegularFile in(FileName);
  if (!in.IsOpen()) {
    MarkNoKernel(a, Board, FileName, "cannot be opened: " + in.ErrorText());
    return 0;
  }
  TKernelFileText file(in);
  const auto fail = [&] {
    splash->Close();
    a.ClearKernelLoadedFlag();
    return kNotPossible;
  };
  if (const std::string why = WhyNoLines(in, file); !why.empty()) {
    MarkNoKernel(a, Board, FileName, why);
    if (file.ReadFailed()) return fail();
    splash->Close();
    return 0;
  }
  const auto progress = [&](int32_t announced) {
    const uint64_t q = static_cast<uint32_t>(announced) / divisor;
    if (q > static_cast<uint64_t>(splash->GetProgress())) {
      splash->SetProgress(static_cast<int32_t>(std::min<uint64_t>(q, INT32_MAX)));
    }
  };
  // How the DSP refused the last block it refused.
  std::string refusal;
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
          const int32_t r =
              a.C0(dsp::kVecKernelBlock, dsp::kNoCommandWord, block.WordList.data(), length, &answer, 1);
          accepted = r == kBoardOk && (answer & 0xFFFFFF) == (block.Checksum & 0xFFFFFF);
          if (r != kBoardOk) {
            refusal = "was refused twice: its exchange failed with " + std::to_string(r);
          } else if (!accepted) {
            refusal = "was refused twice: checksum answer " + Hex6(answer) + ", the block's is " +
                      Hex6(block.Checksum);
          }
        }
      }
    }
    if (accepted) platform::Sleep(10);
    return accepted;
  };
  const TBlockProtocolRead read = ReadKernelBlocks(file, send, progress);
  if (read.Result != TKernelReadResult::Done) {
    TraceDownloadFailed(Board, FileName, FaultText(read.Fault, read.Line, refusal, in.ErrorText()));
  }
  a.SetKernelDownloadFailed(!read.Started);
  if (read.Result != TKernelReadResult::Done) return fail();
  return DownloadDone(a, Board, FileName, read.Announced);
}

int32_t LoadKernelFromDir(int32_t Board, std::string Dir, const std::string& FileName) {
  if (!IsBoardOpen(Board)) return kNotPossible;
  Dir = WithSeparator(Dir);
  std::string path = Dir + FileName;
  if (!FileExists(path)) path = Dir + "../" + FileName;
  if (!FileExists(path)) {
    MarkNoKernel(Adapter(Board), Board, Dir + FileName, "found neither there nor in the directory above");
    return kNotPossible;
  }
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
  TDSP56301_PCIAdapter& a = Adapter(Board);
  // One open serves both the check and the reading: this loader needs no size.
  platform::RegularFile in(FileName);
  if (!in.IsOpen()) {
    MarkNoKernel(a, Board, FileName, "cannot be opened: " + in.ErrorText());
    ShowFileNotFound(FileName);
    return -1;
  }
  TKernelFileText file(in);
  const auto fail = [&] {
    a.ClearKernelLoadedFlag();
    return kNotPossible;
  };
  if (const std::string why = WhyNoLines(in, file); !why.empty()) {
    MarkNoKernel(a, Board, FileName, why);
    return file.ReadFailed() ? fail() : 0;
  }
  TLegacyPort port;
  port.SendCount = [Board](int32_t count) {
    return BoardHostExchange(Board, dsp::kVecKernelBlock, &count, 1, nullptr, 0);
  };
  port.ReadBack = [Board] { return BoardReadWord(Board); };
  port.WriteWord = [Board](int32_t word) { BoardWriteWord(Board, word); };
  port.WriteBlock = [Board](const int32_t* words, int32_t count) { return BoardWriteBlock(Board, words, count); };
  port.BlockDone = [] { platform::Sleep(10); };
  const TLegacyRead read = ReadKernelWords(file, port);
  if (read.Result != TKernelReadResult::Done) {
    const std::string refusal = read.Result == TKernelReadResult::Refused ? "was not taken: its host command failed"
                                                                          : "was not taken: its data write failed";
    TraceDownloadFailed(Board, FileName, FaultText(read.Fault, read.Line, refusal, in.ErrorText()));
  }
  a.SetKernelDownloadFailed(!read.Started);
  if (read.Result == TKernelReadResult::Refused) return kNotPossible;
  if (Failed(read.Result)) return fail();
  return DownloadDone(a, Board, FileName, read.Announced);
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
