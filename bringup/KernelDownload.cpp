// The two kernel downloads over the board: the block protocol, one checked
// command 87 per block under the loading window, and the older word protocol
// under one hardware lock for the whole file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "board/Adapter_DSP56301.h"
#include "board/DSPCommands.h"
#include "board/SETTINGS.h"
#include "board/TRACE.h"
#include "bringup/ConfigTables.h"
#include "bringup/DSPFunctions_Level1.h"
#include "platform/Trace.h"
#include "bringup/KernelFile.h"
#include "bringup/SimulationImages.h"
#include "bringup/Splash.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/UserNotice.h"

namespace {

bool InTable(int32_t Board) { return Board >= 0 && Board < kBoardSlots; }

TKernelFileReport Reports[kBoardSlots];

// Keeps the file a download tried and what it found wrong with it, for the
// caller's message.
void Report(int32_t Board, const std::string& FileName, TKernelFileProblem Problem) {
  if (InTable(Board)) Reports[Board] = {FileName, Problem};
}

// Every loader's call starts from a fresh report, so that one that ends
// before it reaches a file (its lock refused, the board not open) never
// leaves the caller an earlier download's file and problem.
void StartReport(int32_t Board) { Report(Board, {}, TKernelFileProblem::None); }

// True for the ends of a download that leave the board without a kernel,
// so that its kernel-loaded bit is cleared.
bool EndsWithoutKernel(TKernelReadResult Result) {
  return Result == TKernelReadResult::Malformed || Result == TKernelReadResult::ReadFailed ||
         Result == TKernelReadResult::NoStartBlock;
}

std::string WithSeparator(std::string Dir) {
  if (!Dir.empty() && Dir.back() != '/') Dir += '/';
  return Dir;
}

// Something stands at the path, whether or not it can be read: only a path
// that names nothing (or runs through something that is no directory) is
// looked for elsewhere. A link that loops is there, and is said to be one.
bool FileThere(const std::string& Path) {
  struct stat st;
  if (::stat(Path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

std::string Hex6(int32_t Word) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(Word) & 0xFFFFFFu);
  return text;
}

// What keeps a file that could not be opened from being read. A device or
// FIFO without the right to open it is no kernel file either way: it is
// named for what it is.
TKernelFileProblem ProblemOf(const platform::RegularFile& File, const std::string& Path) {
  if (File.Missing()) return TKernelFileProblem::Missing;
  if (File.NotRegular()) return TKernelFileProblem::NotRegular;
  if (File.ErrorNumber() == ELOOP) return TKernelFileProblem::LinkLoop;
  if (File.ErrorNumber() == EACCES || File.ErrorNumber() == EPERM) {
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(Path, ec);
    return regular || ec ? TKernelFileProblem::NotPermitted : TKernelFileProblem::NotRegular;
  }
  return TKernelFileProblem::NotReadable;
}

// A download that did not bring the kernel up names its file and why in one
// trace line, so that a damaged file can be told from a board that fails,
// and keeps the file and its problem for the caller's message.
void TraceAndReportFailure(int32_t Board, const std::string& FileName, TKernelFileProblem Problem,
                           const std::string& Why) {
  Trace(BoardPrefix(Board) + " kernel file " + platform::EscapeForTrace(FileName) + ": download failed: " + Why);
  Report(Board, FileName, Problem);
}

// A file that could not be opened, traced and reported for what it is.
void TraceAndReportNotOpened(int32_t Board, const std::string& FileName, const platform::RegularFile& File) {
  TraceAndReportFailure(Board, FileName, ProblemOf(File, FileName), "cannot be opened: " + File.ErrorText());
}

// A file the loader cannot open, said in the one message the loader shows:
// "nicht gefunden" only when it is not there.
void ShowFileNotOpened(int32_t Board, const std::string& FileName) {
  const TKernelFileProblem problem = InTable(Board) ? Reports[Board].Problem : TKernelFileProblem::Missing;
  if (problem == TKernelFileProblem::Missing) {
    platform::ShowUserMessage("Fehler: Datei " + FileName + " nicht gefunden");
  } else {
    platform::ShowUserMessage("Fehler: Datei " + FileName + " kann nicht geladen werden: " +
                              KernelFileProblemText(problem));
  }
}

// How the look at an opened kernel file before any of it is sent ended.
enum class TFileCheck {
  Readable,   // its lines go to the board
  NotOpened,  // it could not be opened: the loader says so
  Unfit,      // it cannot be a kernel for this board: the download fails
  Empty,      // it has nothing to download
};

// A file in the place of a kernel file on a board on the real bus that is
// one of the images shipped for the simulated boards: those are no DSP code.
bool SimulationImageForRealBoard(const TDSP56301_PCIAdapter* a, const platform::RegularFile& In,
                                 const std::string& FileName) {
  if (a == nullptr || a->OnSimulatedBus() || In.Size() > kLargestSimulationImageBytes) return false;
  std::string bytes, reason;
  return platform::ReadWholeRegularFile(FileName, kLargestSimulationImageBytes, bytes, reason) ==
             platform::WholeFileResult::Read &&
         IsSimulationImage(bytes);
}

// What both loaders look at before a line of the file goes out: that it
// opened, that it is not larger than any kernel file, that it is no image
// for the simulated boards going to a real one, and that it has lines. Each
// end but Readable is traced and reported.
TFileCheck CheckKernelFile(int32_t Board, const std::string& FileName, const platform::RegularFile& In,
                           TKernelFileText& File) {
  if (!In.IsOpen()) {
    TraceAndReportNotOpened(Board, FileName, In);
    return TFileCheck::NotOpened;
  }
  if (In.Size() > kMaxKernelFileBytes) {
    TraceAndReportFailure(Board, FileName, TKernelFileProblem::TooLarge,
                          "the file is larger than any kernel file (" + std::to_string(In.Size()) +
                              " bytes, at most " + std::to_string(kMaxKernelFileBytes) + ")");
    return TFileCheck::Unfit;
  }
  if (SimulationImageForRealBoard(BoardObject(Board), In, FileName)) {
    TraceAndReportFailure(Board, FileName, TKernelFileProblem::SimulationImage,
                          "it is an image for simulated boards, not DSP code, and the board is a real one: "
                          "nothing was sent; a real board needs its maker's kernel file there");
    return TFileCheck::Unfit;
  }
  if (File.HasLines()) return TFileCheck::Readable;
  if (File.ReadFailed()) {
    TraceAndReportFailure(Board, FileName, TKernelFileProblem::NotReadable, "a read failed: " + In.ErrorText());
    return TFileCheck::Unfit;
  }
  TraceAndReportFailure(Board, FileName, TKernelFileProblem::Empty, "the file is empty");
  return TFileCheck::Empty;
}

// The end of a download that read its file. One that started the kernel
// takes the board's mark away; after one that did not, the DSP still runs
// what the boot left (the mark stays, the trace says so), or the kernel that
// ran before, if the caller did not boot the board.
void DownloadEnded(TDSP56301_PCIAdapter* a, int32_t Board, bool Started) {
  if (a == nullptr) return;
  if (Started) {
    a->SetKernelMissing(false);
  } else if (a->KernelMissing()) {
    Trace(BoardPrefix(Board) + " no kernel runs: commands for the kernel fail at once until a download starts one");
  }
}

// A download read to its end: the kernel counts as loaded when its blocks
// announced any words. Gives the words announced.
int32_t DownloadDone(TDSP56301_PCIAdapter* a, int32_t Board, const std::string& FileName, int32_t Announced) {
  if (Announced > 0) {
    if (a != nullptr) a->SetKernelLoadedFlag();
    Report(Board, FileName, TKernelFileProblem::None);
  } else {
    TraceAndReportFailure(Board, FileName, TKernelFileProblem::Empty, "its blocks announce no words");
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
    case TKernelFault::LineTooLong:
      return line + " is longer than any line of a kernel file (more than " + std::to_string(kMaxKernelLineBytes) +
             " characters)";
    case TKernelFault::None: break;
  }
  return "no kernel was started";
}

TKernelFileProblem ProblemOfFault(TKernelFault Fault) {
  switch (Fault) {
    case TKernelFault::BlockRefused: return TKernelFileProblem::Refused;
    case TKernelFault::ReadError: return TKernelFileProblem::NotReadable;
    default: return TKernelFileProblem::Damaged;
  }
}

// Sends one block of the block protocol: a complete block as command 87,
// checked by the XOR answer and sent once more when refused; Refusal says
// how the DSP refused it. The start block has no answer, and its exchange's
// result does not decide the download. A block to be skipped goes nowhere.
bool SendBlock(TDSP56301_PCIAdapter* a, const TKernelBlock& block, std::string& Refusal) {
  if (block.Complete && a == nullptr) {
    Refusal = "was not sent: the board was never opened";
    return false;
  }
  bool accepted = true;
  if (block.Complete) {
    const auto length = static_cast<uint32_t>(block.WordList.size());
    if (block.SpaceCode == kStartBlockCode) {
      a->C0(dsp::kVecKernelBlock, dsp::kNoCommandWord, block.WordList.data(), length, nullptr, 0);
    } else {
      accepted = false;
      for (int attempt = 0; attempt < 2 && !accepted; ++attempt) {
        int32_t answer = 0;
        const int32_t r = a->C0(dsp::kVecKernelBlock, dsp::kNoCommandWord, block.WordList.data(), length, &answer, 1);
        accepted = r == kBoardOk && (answer & 0xFFFFFF) == (block.Checksum & 0xFFFFFF);
        if (r != kBoardOk) {
          Refusal = "was refused twice: its exchange failed with " + std::to_string(r);
        } else if (!accepted) {
          Refusal = "was refused twice: checksum answer " + Hex6(answer) + ", the block's is " + Hex6(block.Checksum);
        }
      }
    }
  }
  if (accepted) platform::Sleep(10);
  return accepted;
}

// The trace line and the report of a download the reader ended before it
// was done.
template <typename Read>
void TraceAndReportReadFault(int32_t Board, const std::string& FileName, const Read& read, const std::string& Refusal,
                             const platform::RegularFile& In) {
  TraceAndReportFailure(Board, FileName, ProblemOfFault(read.Fault),
                        FaultText(read.Fault, read.Line, Refusal, In.ErrorText()));
}

}  // namespace

TKernelFileReport LastKernelFileReport(int32_t Board) { return InTable(Board) ? Reports[Board] : TKernelFileReport{}; }

// The tests' reset of the reports; their support declares it, since the
// program never needs it.
void ResetKernelFileReports() {
  for (TKernelFileReport& r : Reports) r = {};
}

std::string KernelFileProblemText(TKernelFileProblem Problem) {
  switch (Problem) {
    case TKernelFileProblem::None: return "";
    case TKernelFileProblem::Missing: return "sie ist nicht vorhanden";
    case TKernelFileProblem::NotRegular: return "sie ist keine gewöhnliche Datei (ein FIFO, ein Gerät oder ein Verzeichnis)";
    case TKernelFileProblem::NotPermitted: return "das Recht, sie zu lesen, fehlt";
    case TKernelFileProblem::NotReadable: return "sie kann nicht gelesen werden";
    case TKernelFileProblem::TooLarge: return "sie ist größer als jede Kernel-Datei";
    case TKernelFileProblem::Empty: return "sie enthält keinen Kernel";
    case TKernelFileProblem::Damaged: return "ihr Inhalt ist beschädigt";
    case TKernelFileProblem::Refused: return "die Karte hat den Kernel nicht angenommen";
    case TKernelFileProblem::LinkLoop:
      return "sie ist ein symbolischer Verweis, der im Kreis führt (zu viele Ebenen symbolischer Verweise)";
    case TKernelFileProblem::SimulationImage:
      return "sie ist ein Abbild für simulierte Karten, kein DSP-Kernel; eine echte Karte braucht an dieser Stelle "
             "die Kernel-Datei ihres Herstellers";
  }
  return "";
}

int32_t LoadKernelFile(const std::string& Caption, int32_t Board, const std::string& FileName) {
  StartReport(Board);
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
      TraceAndReportNotOpened(Board, FileName, probe);
      splash->Hide();
      ShowFileNotOpened(Board, FileName);
      return kNotPossible;
    }
    size = probe.Size();
  }
  platform::RegularFile in(FileName);
  if (!in.IsOpen()) {
    TraceAndReportNotOpened(Board, FileName, in);
    return 0;
  }
  TDSP56301_PCIAdapter* a = BoardObject(Board);
  const auto fail = [&] {
    splash->Close();
    if (a != nullptr) a->ClearKernelLoadedFlag();
    return kNotPossible;
  };
  TKernelFileText file(in);
  switch (CheckKernelFile(Board, FileName, in, file)) {
    case TFileCheck::Readable: break;
    case TFileCheck::NotOpened:  // opened above
    case TFileCheck::Unfit: return fail();
    case TFileCheck::Empty: splash->Close(); return 0;
  }

  // The bar moves by thousandths of the file's size in announced words.
  const uint64_t divisor = std::max<uint64_t>(1, size / 10 / 100);
  const auto progress = [&](int32_t announced) {
    const uint64_t q = static_cast<uint32_t>(announced) / divisor;
    if (q > static_cast<uint64_t>(splash->GetProgress())) {
      splash->SetProgress(static_cast<int32_t>(std::min<uint64_t>(q, INT32_MAX)));
    }
  };
  std::string refusal;  // how the DSP refused the last block it refused
  const auto send = [&](const TKernelBlock& block) { return SendBlock(a, block, refusal); };
  const TBlockProtocolRead read = ReadKernelBlocks(file, send, progress);
  if (read.Result != TKernelReadResult::Done) TraceAndReportReadFault(Board, FileName, read, refusal, in);
  DownloadEnded(a, Board, read.Started);
  if (read.Result != TKernelReadResult::Done) return fail();
  return DownloadDone(a, Board, FileName, read.Announced);
}

int32_t LoadKernelFromDir(int32_t Board, std::string Dir, const std::string& FileName) {
  StartReport(Board);
  if (!IsBoardOpen(Board)) return kNotPossible;
  Dir = WithSeparator(Dir);
  std::string path = Dir + FileName;
  if (!FileThere(path)) path = Dir + "../" + FileName;
  if (!FileThere(path)) {
    TraceAndReportFailure(Board, Dir + FileName, TKernelFileProblem::Missing,
                          "found neither there nor in the directory above");
    return kNotPossible;
  }
  {
    // A file there that cannot be read (a FIFO, a device, a directory, a
    // link that loops, one without the right to read it) is passed over as
    // a missing one is, without a message: the caller says what is wrong
    // with it, once.
    const platform::RegularFile probe(path);
    if (!probe.IsOpen()) {
      TraceAndReportNotOpened(Board, path, probe);
      return kNotPossible;
    }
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
  if (IsBoardOpen(Board)) AdapterTable[Board]->FlushReceive();
  return r;
}

int32_t LoadKernelFileLegacy(int32_t Board, const std::string& FileName) {
  StartReport(Board);
  TDSP56301_PCIAdapter* a = BoardObject(Board);
  // One open serves both the check and the reading: this loader needs no size.
  platform::RegularFile in(FileName);
  TKernelFileText file(in);
  const auto fail = [&] {
    if (a != nullptr) a->ClearKernelLoadedFlag();
    return kNotPossible;
  };
  switch (CheckKernelFile(Board, FileName, in, file)) {
    case TFileCheck::Readable: break;
    case TFileCheck::NotOpened: ShowFileNotOpened(Board, FileName); return -1;
    case TFileCheck::Unfit: return fail();
    case TFileCheck::Empty: return 0;
  }
  TLegacyPort port;
  // Without a board object the count's host command cannot go out.
  port.SendCount = [a, Board](int32_t count) {
    return a != nullptr && BoardHostExchange(Board, dsp::kVecKernelBlock, &count, 1, nullptr, 0);
  };
  // The word after a count is the bootstrap's answer to the block before
  // it. After the boot (the mark) the first count has no block before it,
  // so its word never comes: it is taken only when one is there already,
  // instead of waiting out the read's limit for it.
  bool first = true;
  port.ReadBack = [a, Board, &first] {
    const bool waitsForNothing = std::exchange(first, false) && a != nullptr && a->KernelMissing();
    return waitsForNothing ? BoardReadWaitingWord(Board) : BoardReadWord(Board);
  };
  port.WriteWord = [Board](int32_t word) { BoardWriteWord(Board, word); };
  port.WriteBlock = [Board](const int32_t* words, int32_t count) { return BoardWriteBlock(Board, words, count); };
  port.BlockDone = [] { platform::Sleep(10); };
  const TLegacyRead read = ReadKernelWords(file, port);
  if (read.Result != TKernelReadResult::Done) {
    const std::string refusal = read.Result == TKernelReadResult::Refused ? "was not taken: its host command failed"
                                                                          : "was not taken: its data write failed";
    TraceAndReportReadFault(Board, FileName, read, refusal, in);
  }
  DownloadEnded(a, Board, read.Started);
  if (read.Result == TKernelReadResult::Refused) return kNotPossible;
  if (EndsWithoutKernel(read.Result)) return fail();
  return DownloadDone(a, Board, FileName, read.Announced);
}

int32_t LoadKernelFromDirLegacy(int32_t Board, std::string Dir, const std::string& FileName) {
  StartReport(Board);
  if (!IsBoardOpen(Board)) return kNotPossible;
  Dir = WithSeparator(Dir);
  TDSP56301_PCIAdapter& a = *AdapterTable[Board];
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
