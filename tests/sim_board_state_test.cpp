// What a simulated board keeps between programs: its state files, written
// only by the process that holds the board and only while it holds it; the
// lock that keeps a second process out; state files that cannot be used; and
// the board list of KX4_BOARDS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/BoardFixture.h"
#include "board/Adapter_DSP56301.h"
#include "board/FlashCache.h"
#include "bringup/DSPFunctions_Level1.h"
#include "functions/DSPFunctions.h"
#include "platform/Clock.h"
#include "platform/DeviceBus.h"
#include "platform/Trace.h"
#include "sim/SimBus.h"
#include "sim/SimProfiles.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFlashBytes = 0x10000;
constexpr size_t kInfoBlockInFlash = 0x1000;

fs::path FreshDirectory(const std::string& what) {
  const fs::path dir = fs::temp_directory_path() / ("kx4-" + what + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// One step of a child process, told to go on and telling back over pipes.
class Child {
 public:
  explicit Child(const std::function<int(Child&)>& body) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      in_ = toChild[0];
      out_ = fromChild[1];
      // A normal exit: the program's bus is destroyed as at the end of the
      // test center, which is what keeps the board's state.
      std::exit(body(*this));
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = fromChild[0];
    out_ = toChild[1];
  }
  ~Child() {
    ::close(in_);
    ::close(out_);
    if (pid_ > 0 && !waited_) Wait();
  }
  void Tell(char c) { (void)!::write(out_, &c, 1); }
  char Hear() {
    char c = 0;
    return ::read(in_, &c, 1) == 1 ? c : '?';
  }
  int Wait() {
    int status = -1;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool waited_ = false;
};

// The program's environment: the simulated boards and their state directory.
class SimulatedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = FreshDirectory("sim-program");
    ::setenv("KX4_BOARDS", "sim:standard", 1);
    ::setenv("KX4_SIM_STATE", dir.c_str(), 1);
    sim::RegisterSimBackend();
  }
  void TearDown() override { fs::remove_all(dir); }

  // What every child does first: the library as the program starts it.
  static void StartLibrary(platform::ScopedVirtualClock&) {
    KernelDirectory = std::string(KX4_SOURCE_DATA_DIR) + "/";
  }

  fs::path dir;
};

// A holds board 0, B starts and is refused, A stores a calibration byte and
// ends, B ends; the next start finds the byte, and the board still runs its
// kernel.
TEST_F(SimulatedProgram, AProcessThatNeverHeldTheBoardLeavesItsStateAlone) {
  constexpr int32_t kOffset = 0xE01;
  constexpr int32_t kByte = 0x5C;
  Child a([](Child& self) {
    platform::ScopedVirtualClock clock;
    StartLibrary(clock);
    if (OpenBoard(0) != 1) return 1;
    self.Tell('o');
    if (self.Hear() != 'w') return 2;
    if (WriteFlashByte(0, kOffset, kByte) != 0) return 3;
    FreeAllBoards();  // as the program's shut-down
    return 0;
  });
  ASSERT_EQ(a.Hear(), 'o');

  Child b([](Child& self) {
    platform::ScopedVirtualClock clock;
    StartLibrary(clock);
    const int32_t opened = OpenBoard(0);
    self.Tell(opened == 0 ? 'r' : 'x');
    if (self.Hear() != 'e') return 1;
    FreeAllBoards();
    return 0;
  });
  EXPECT_EQ(b.Hear(), 'r') << "the board is held by A";

  a.Tell('w');
  EXPECT_EQ(a.Wait(), 0);
  b.Tell('e');
  EXPECT_EQ(b.Wait(), 0);

  const std::string flash = ReadAll(dir / "board0-standard.flash");
  ASSERT_EQ(flash.size(), kFlashBytes);
  EXPECT_EQ(static_cast<uint8_t>(flash[kInfoBlockInFlash + kOffset]), kByte);
  std::istringstream state(ReadAll(dir / "board0-standard.state"));
  std::string key;
  uint32_t hctr = 0;
  state >> key >> hctr;
  EXPECT_EQ(key, "hctr");
  EXPECT_NE(hctr & 0x8000u, 0u) << "the kernel-running mark A left";

  Child next([](Child&) {
    platform::ScopedVirtualClock clock;
    StartLibrary(clock);
    if (OpenBoard(0) != 1) return 1;
    std::vector<int32_t> words(BoardInfoSize);
    if (!ReadFlashCached(0, BoardInfoWordAddress, static_cast<int32_t>(BoardInfoSize), words.data())) return 2;
    const bool found = words[kOffset] == kByte;
    FreeAllBoards();
    return found ? 0 : 3;
  });
  EXPECT_EQ(next.Wait(), 0) << "the next start reads the stored byte";
}

// Only a board this process opened has state of its own to write.
TEST_F(SimulatedProgram, BoardsThatWereNeverOpenedWriteNothing) {
  std::string list = "sim:";
  for (int i = 0; i < 1000; ++i) list += "standard,";
  std::string reason;
  auto bus = platform::MakeBus(list, &reason);
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->ListInterfaces(platform::kBoardInterfaceClass).size(), 1000u);
  const auto h = bus->OpenDevice(bus->ListInterfaces(platform::kBoardInterfaceClass)[7]);
  ASSERT_NE(h, platform::kInvalidDeviceHandle);
  bus.reset();
  std::vector<std::string> files = FilesIn(dir);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"board7-standard.flash", "board7-standard.lock",
                                             "board7-standard.state"}));
}

// Two holders of the same state directory: the second is refused while the
// first holds the board, and says why; a lock that cannot be taken at all
// refuses every holder.
TEST(SimBoardLock, ASecondHolderIsRefusedAndALockThatCannotBeTakenRefusesAll) {
  const fs::path dir = FreshDirectory("sim-lock");
  const sim::BoardProfile profile = *sim::FindProfile("standard");
  platform::ScopedTraceCapture trace;
  {
    sim::SimBus first({profile}), second({profile});
    first.SetStateDirectory(dir.string());
    second.SetStateDirectory(dir.string());
    const auto h = first.OpenDevice(first.PathOf(0));
    ASSERT_NE(h, platform::kInvalidDeviceHandle);
    EXPECT_EQ(second.OpenDevice(second.PathOf(0)), platform::kInvalidDeviceHandle);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(trace.Contains("simulated board 0 (standard): board in use by another process (" +
                               (dir / "board0-standard.lock").string() + " is locked)"));
    EXPECT_TRUE(first.CloseDevice(h));
    const auto later = second.OpenDevice(second.PathOf(0));
    EXPECT_NE(later, platform::kInvalidDeviceHandle) << "free again once closed";
    second.CloseDevice(later);
  }

  fs::remove(dir / "board0-standard.lock");
  fs::create_directory(dir / "board0-standard.lock");
  trace.Clear();
  sim::SimBus first({profile}), second({profile});
  first.SetStateDirectory(dir.string());
  second.SetStateDirectory(dir.string());
  EXPECT_EQ(first.OpenDevice(first.PathOf(0)), platform::kInvalidDeviceHandle);
  EXPECT_EQ(second.OpenDevice(second.PathOf(0)), platform::kInvalidDeviceHandle);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(trace.Contains("simulated board 0 (standard): cannot lock " +
                             (dir / "board0-standard.lock").string() + ": Is a directory"));
  EXPECT_EQ(first.OpenHandles() + second.OpenHandles(), 0);
  fs::remove_all(dir);
}

// A board whose state is kept in a directory, opened through the board layer.
class KeptBoard : public BoardFixture {
 protected:
  void SetUp() override {
    dir = FreshDirectory("sim-kept");
    bus.SetStateDirectory(dir.string());
    BoardFixture::SetUp();
  }
  void TearDown() override {
    BoardFixture::TearDown();
    fs::remove_all(dir);
  }
  fs::path dir;
};

// A flash byte the board could not keep on the disk is not answered, so the
// host reports the write as failed instead of a trim that is lost; the board
// then has not stored it at all: its flash, read afresh over the host
// interface, and the image a later write keeps still hold the byte before.
TEST_F(KeptBoard, AFlashByteThatCannotBeKeptIsReportedAsFailedAndLeftOut) {
  constexpr int32_t kStored = 0xE01, kRefused = 0xE02, kLater = 0xE03;
  const fs::path flashFile = dir / "board0-standard.flash";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> block, unblock;
    std::string traced;  // the start of what the trace says
  } cases[] = {
      {"the flash image's temporary in the way",
       [](const fs::path& d) { fs::create_directories(d / "board0-standard.flash.new" / "in-the-way"); },
       [](const fs::path& d) { fs::remove_all(d / "board0-standard.flash.new"); },
       "cannot create " + (dir / "board0-standard.flash.new").string() + ": Is a directory"},
      {"the state text's temporary in the way",
       [](const fs::path& d) { fs::create_directories(d / "board0-standard.state.new" / "in-the-way"); },
       [](const fs::path& d) { fs::remove_all(d / "board0-standard.state.new"); },
       "cannot create " + (dir / "board0-standard.state.new").string() + ": Is a directory"},
      {"the state directory removed", [](const fs::path& d) { fs::remove_all(d); },
       [](const fs::path& d) { fs::create_directories(d); },
       "cannot create " + (dir / "board0-standard.state.new").string() + ": No such file or directory"},
  };
  OpenWithKernel(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(WriteFlashByte(0, kStored, 0x5C), 0);
    EXPECT_EQ(static_cast<uint8_t>(ReadAll(flashFile)[kInfoBlockInFlash + kStored]), 0x5C);
    const uint8_t before = Sim().Flash()[kInfoBlockInFlash + kRefused];
    const uint8_t refused = before ^ 0xFF;
    TBoardInfo shown;
    ReadBoardInfo(0, shown);
    c.block(dir);
    trace.Clear();
    EXPECT_EQ(WriteFlashByte(0, kRefused, refused), -99);
    EXPECT_TRUE(trace.Contains("simulated board 0 (standard): state not kept: " + c.traced))
        << ::testing::PrintToString(Lines());
    TBoardInfo after;
    ReadBoardInfo(0, after);
    EXPECT_EQ(after, shown) << "the host's block is not changed by a refused write";
    FlashCaches[0].Valid = 0;
    std::vector<int32_t> words(BoardInfoSize);
    ASSERT_TRUE(ReadFlashCached(0, BoardInfoWordAddress, static_cast<int32_t>(BoardInfoSize), words.data()));
    EXPECT_EQ(words[kRefused], before) << "the board's flash";
    c.unblock(dir);
    ASSERT_EQ(WriteFlashByte(0, kLater, 0x6D), 0);
    const std::string image = ReadAll(flashFile);
    ASSERT_EQ(image.size(), kFlashBytes);
    EXPECT_EQ(static_cast<uint8_t>(image[kInfoBlockInFlash + kRefused]), before) << "the image a later write kept";
    EXPECT_EQ(static_cast<uint8_t>(image[kInfoBlockInFlash + kLater]), 0x6D);
  }
}

// A flash image of the wrong size, or one that cannot be read, is kept aside
// under another name and said in the trace; the board starts from its
// profile's flash, and the next save writes a whole image again.
TEST(SimBoardStateFiles, AnUnusableFlashImageIsSetAsideNotOverwritten) {
  const sim::BoardProfile profile = *sim::FindProfile("standard");
  const std::vector<uint8_t> fresh = sim::SimBoard(profile).Flash();
  struct Case {
    const char* what;
    uint64_t size;  // bytes of the file; 0 for a directory or a FIFO
    bool directory;
    const char* said;
    bool fifo = false;  // one with no writer would hold a blocking open forever
  };
  const Case cases[] = {
      {"empty", 0, false, "holds 0 bytes, not 65536"},
      {"short", 1000, false, "holds 1000 bytes, not 65536"},
      {"one short", 65535, false, "holds 65535 bytes, not 65536"},
      {"one long", 65537, false, "holds 65537 bytes, not 65536"},
      {"1 GiB", uint64_t{1} << 30, false, "holds 1073741824 bytes, not 65536"},
      {"a directory", 0, true, "is not a regular file"},
      {"a FIFO", 0, false, "is not a regular file", true},
  };
  for (const Case& c : cases) {
    const fs::path dir = FreshDirectory("sim-files");
    const fs::path file = dir / "board0-standard.flash";
    if (c.directory) {
      fs::create_directory(file);
    } else if (c.fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);  // sparse: nothing to write
      if (c.size > 0) {
        ASSERT_EQ(::pwrite(fd, "\x42", 1, 0), 1);
      }
      ::close(fd);
    }
    platform::ScopedTraceCapture trace;
    {
      sim::SimBus bus({profile});
      bus.SetStateDirectory(dir.string());
      const auto h = bus.OpenDevice(bus.PathOf(0));
      ASSERT_NE(h, platform::kInvalidDeviceHandle) << c.what;
      EXPECT_EQ(bus.Board(0).Flash(), fresh) << c.what << ": the profile's flash";
      EXPECT_TRUE(trace.Contains("simulated board 0 (standard): " + file.string() + " " + c.said + "; kept as " +
                                 file.string() + ".unusable, the board starts without it"))
          << c.what;
      bus.CloseDevice(h);
    }
    const fs::path aside = dir / "board0-standard.flash.unusable";
    ASSERT_TRUE(fs::exists(aside)) << c.what;
    EXPECT_EQ(fs::is_directory(aside), c.directory) << c.what;
    if (!c.directory && !c.fifo) {
      EXPECT_EQ(fs::file_size(aside), c.size) << c.what << ": kept as it was";
    }
    EXPECT_EQ(fs::file_size(file), kFlashBytes) << c.what << ": a whole image written again";
    fs::remove_all(dir);
  }
}

TEST(SimBoardStateFiles, AStateFileThatCannotBeReadIsSetAsideAndAFurtherOneKeepsTheFirst) {
  const fs::path dir = FreshDirectory("sim-state");
  const sim::BoardProfile profile = *sim::FindProfile("standard");
  platform::ScopedTraceCapture trace;
  for (int run = 0; run < 2; ++run) {
    fs::remove(dir / "board0-standard.state");  // the one the first run wrote
    fs::create_directory(dir / "board0-standard.state");
    sim::SimBus bus({profile});
    bus.SetStateDirectory(dir.string());
    const auto h = bus.OpenDevice(bus.PathOf(0));
    ASSERT_NE(h, platform::kInvalidDeviceHandle);
    EXPECT_EQ(bus.Board(0).Hctr(), 0u);
    bus.CloseDevice(h);
  }
  const std::string state = (dir / "board0-standard.state").string();
  EXPECT_TRUE(trace.Contains("simulated board 0 (standard): " + state + " is not a regular file; kept as " +
                             state + ".unusable, the board starts without it"));
  EXPECT_TRUE(trace.Contains(state + ".unusable.2"));
  EXPECT_TRUE(fs::is_directory(state + ".unusable"));
  EXPECT_TRUE(fs::is_directory(state + ".unusable.2"));
  EXPECT_TRUE(fs::is_regular_file(state));
  fs::remove_all(dir);
}

// KX4_BOARDS lists that choose no board say so, with the profiles there are.
TEST(SimBackendList, AListThatChoosesNothingSaysWhatWasWrong) {
  const fs::path dir = FreshDirectory("sim-list");
  ::setenv("KX4_SIM_STATE", dir.c_str(), 1);
  sim::RegisterSimBackend();
  const std::string profiles = "; the profiles are standard, velta8, rqcount, zentrix, newgen";
  const struct {
    const char* selection;
    size_t boards;
    std::string line;
  } cases[] = {
      {"sim:", 0, "KX4_BOARDS=sim:: no simulated board chosen" + profiles},
      {"sim:,,,", 0, "KX4_BOARDS=sim:,,,: no simulated board chosen" + profiles},
      {"sim:nosuch", 0,
       "KX4_BOARDS=sim:nosuch: unknown simulated board profile \"nosuch\", no simulated board chosen" + profiles},
      {"sim:newgen,nosuch,x,standard", 2,
       "KX4_BOARDS=sim:newgen,nosuch,x,standard: unknown simulated board profiles \"nosuch\", \"x\"" + profiles},
      // A name cannot end the line, forge the next one or clear the terminal.
      {"sim:standard,no\nsuch\x1b[2J", 1,
       "KX4_BOARDS=sim:standard,no\\nsuch\\x1b[2J: unknown simulated board profile \"no\\nsuch\\x1b[2J\"" +
           profiles},
  };
  for (const auto& c : cases) {
    platform::ScopedTraceCapture trace;
    std::string reason;
    auto bus = platform::MakeBus(c.selection, &reason);
    ASSERT_TRUE(bus) << c.selection;
    EXPECT_EQ(bus->ListInterfaces(platform::kBoardInterfaceClass).size(), c.boards) << c.selection;
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{c.line});
  }
  platform::ScopedTraceCapture trace;
  std::string reason;
  EXPECT_TRUE(platform::MakeBus("sim:standard,,newgen", &reason));
  EXPECT_TRUE(trace.Lines().empty()) << "empty items between boards are no fault";
  fs::remove_all(dir);
}

}  // namespace
