// The trace output: the escaping of outside texts that trace lines quote, and
// the default sink's file, which must never hold or end the program.
#include "platform/Trace.h"

#include <fcntl.h>
#include <limits.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Everything a FIFO holds now, read without waiting.
std::string Drain(int reader) {
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(reader, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

// How many lines bytes holds, each checked to be line(i) in turn: the lines
// that got through are whole and in order.
int LinesInOrder(const std::string& bytes, const std::function<std::string(int)>& line) {
  EXPECT_FALSE(bytes.empty());
  if (!bytes.empty()) {
    EXPECT_EQ(bytes.back(), '\n');
  }
  std::istringstream lines(bytes);
  std::string got;
  int taken = 0;
  while (std::getline(lines, got)) {
    EXPECT_EQ(got, line(taken)) << "the lines that got through are whole and in order";
    ++taken;
  }
  return taken;
}

// The descriptors of this process that are open on target.
std::set<int> OpenOn(const fs::path& target) {
  std::set<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == target && !error) fds.insert(std::stoi(entry.path().filename()));
  }
  return fds;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TraceFileTest : public ::testing::Test {
 protected:

  // For a child: its standard error goes to the file "stderr" in the
  // test's directory.
  bool StandardErrorToFile() const {
    const int fd = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
  }
  std::string StandardError() const { return ReadFile(dir_ / "stderr"); }

  TempDir temp_{"trace"};
  const fs::path dir_ = temp_.Path();
};

TEST(EscapeForTrace, ControlCharactersBecomeVisibleAndEverythingElseStays) {
  const std::string kUtf8 = "Messkarte \xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80 \xc2\xa0";
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"standard,velta8", "standard,velta8"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
      // Backslashes stay, so device paths read as they always did.
      {"\\\\?\\pci#ven_1057&dev_1801", "\\\\?\\pci#ven_1057&dev_1801"},
      // UTF-8 text stays; the C1 controls in it do not (U+009B is a CSI).
      {kUtf8, kUtf8},
      {"\xc2\x9b" "2J\xc2\x85", "\\xc2\\x9b" "2J\\xc2\\x85"},
      // 8-bit text: letters stay, the C1 controls do not, also where a byte
      // only looks like the start of a UTF-8 character.
      {"Gr\xf6\xdf" "e", "Gr\xf6\xdf" "e"},
      {"\x9b" "2J", "\\x9b" "2J"},
      {"\xe2\x82", "\xe2\\x82"},
      {"\xed\xa0\x80", "\xed\xa0\\x80"},  // a surrogate is no UTF-8 character
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::EscapeForTrace(c.text), c.escaped) << c.escaped;
}

TEST_F(TraceFileTest, LinesAreAppendedToTheFileWhole) {
  const fs::path file = dir_ / "trace";
  std::ofstream(file) << "earlier run\n";
  {
    platform::FileTraceSink first(file.string()), second(file.string());
    ASSERT_TRUE(first.WritesToFile());
    first.Write("one");
    second.Write("two");
    first.Write("three");
  }
  EXPECT_EQ(ReadFile(file), "earlier run\none\ntwo\nthree\n");

  platform::FileTraceSink made((dir_ / "new").string());
  made.Write("first");
  EXPECT_EQ(ReadFile(dir_ / "new"), "first\n");
}

// A FIFO that nobody reads would hold the first trace line for ever; the
// trace goes to standard error instead, saying why.
TEST_F(TraceFileTest, AFifoWithoutAReaderSendsTheTraceToStandardError) {
  const fs::path fifo = dir_ / "trace\nfifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto result = RunInChild(
      [&] {
        if (!StandardErrorToFile()) return 90;
        platform::FileTraceSink sink(fifo.string());
        sink.Write("[ADAPTER0] open");
        return sink.WritesToFile() ? 1 : 0;
      },
      10);
  ASSERT_EQ(result, 0) << "the open must return at once and give up the FIFO";
  EXPECT_EQ(StandardError(), "KX4_TRACE=" + (dir_ / "trace\\nfifo").string() +
                        ": a FIFO with no reader; the trace goes to standard error\n[ADAPTER0] open\n");
}

// A FIFO with a reader is written to; when the reader goes, the next line
// would raise SIGPIPE and end the program. The trace moves to standard error.
TEST_F(TraceFileTest, AFifoWhoseReaderGoesSendsTheTraceToStandardError) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  ChildProcess child(
      [&] {
        if (!StandardErrorToFile()) return 90;
        ::close(reader);  // the parent's reader is the only one
        platform::FileTraceSink sink(fifo.string());
        if (!sink.WritesToFile()) return 2;
        sink.Write("first");
        char c;
        if (::read(go[0], &c, 1) != 1) return 3;  // until the reader has gone
        sink.Write("second");
        return sink.WritesToFile() ? 4 : 0;
      },
      10);
  pollfd in{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&in, 1, 5000), 1);
  char buffer[16] = {};
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "first\n");
  ::close(reader);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  EXPECT_EQ(child.Wait(), 0) << "the child must live on after the reader has gone";
  EXPECT_EQ(StandardError(), "KX4_TRACE=" + fifo.string() +
                                           ": the FIFO's reader has gone; the trace goes to standard error\nsecond\n");
  ::close(go[0]);
  ::close(go[1]);
}

// A reader that keeps the FIFO open but reads nothing would hold the program
// in a write once the FIFO is full. What does not fit is dropped, whole
// lines only, and the next line that gets through says how many were lost.
TEST_F(TraceFileTest, AFifoWhoseReaderReadsNothingDropsWholeLinesAndSaysHowMany) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  int full[2], go[2];
  ASSERT_EQ(::pipe(full), 0);
  ASSERT_EQ(::pipe(go), 0);
  constexpr int kLines = 4000;  // far more than the FIFO holds
  const auto line = [](int i) { return "[ADAPTER0] line " + std::to_string(i) + std::string(40, '.'); };
  const std::string longLine(3 * PIPE_BUF, 'L');  // more than one write takes whole by itself
  ChildProcess child(
      [&] {
        ::close(reader);
        ::close(full[0]);
        ::close(go[1]);
        platform::FileTraceSink sink(fifo.string());
        if (!sink.WritesToFile()) return 2;
        for (int i = 0; i < kLines; ++i) sink.Write(line(i));
        sink.Write(longLine);  // into the full FIFO: dropped, not cut
        if (::write(full[1], "f", 1) != 1) return 3;
        char c;
        if (::read(go[0], &c, 1) != 1) return 4;  // until the reader has read
        sink.Write(longLine);
        sink.Write("last");
        return sink.WritesToFile() ? 0 : 5;
      },
      10);
  ::close(full[1]);
  ::close(go[0]);
  char c;
  ASSERT_EQ(::read(full[0], &c, 1), 1) << "the writes must not wait for the reader";
  const int taken = LinesInOrder(Drain(reader), line);
  EXPECT_LT(taken, kLines);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Drain(reader), "KX4_TRACE=" + fifo.string() + ": " + std::to_string(kLines + 1 - taken) +
                               " trace lines dropped: it could not take them at once\n" + longLine + "\nlast\n");
  ::close(reader);
  ::close(full[0]);
  ::close(go[1]);
}

// A line longer than PIPE_BUF may go into a FIFO only in part, and its rest
// would then wait for the reader or be torn off. It goes only into an empty
// FIFO; into one that holds something, even with room for more than PIPE_BUF
// though not for the line, it is dropped whole.
TEST_F(TraceFileTest, ALongLineGoesOnlyIntoAnEmptyFifo) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::fcntl(reader, F_SETPIPE_SZ, 65536), 65536);
  platform::FileTraceSink sink(fifo.string());
  ASSERT_TRUE(sink.WritesToFile());
  // Each filler line with its end takes one page: 56 KiB held, 8 KiB free.
  const auto filler = [](int i) { return std::to_string(i) + std::string(4095 - std::to_string(i).size(), 'f'); };
  for (int i = 0; i < 14; ++i) sink.Write(filler(i));
  sink.Write(std::string(12 * 1024, 'L'));
  sink.Write("next");
  std::string expected;
  for (int i = 0; i < 14; ++i) expected += filler(i) + '\n';
  EXPECT_EQ(Drain(reader),
            expected + "KX4_TRACE=" + fifo.string() + ": 1 trace line dropped: it could not take it at once\nnext\n");
  ::close(reader);
}

// Standard error piped into a reader that reads nothing (`2>&1 | less` left
// on its first page) would hold the program in a write once the pipe is
// full. What it cannot take at once is dropped, whole lines only, and the
// next line that gets through says how many were lost; its own file
// description, which the terminal and the parent share, stays blocking. As
// another user the pipe cannot be opened a second time, without blocking of
// its own, and the room is asked for before each write instead.
TEST_F(TraceFileTest, StandardErrorWhoseReaderReadsNothingDropsWholeLinesAndSaysHowMany) {
  constexpr int kLines = 5000;  // far more than the pipe holds
  const auto line = [](int i) { return "[ADAPTER0] line " + std::to_string(i) + std::string(40, '.'); };
  for (const bool otherUser : {false, true}) {
    if (otherUser && ::geteuid() != 0) continue;  // only root can become another user
    SCOPED_TRACE(otherUser ? "as another user" : "as the pipe's owner");
    int err[2], full[2], go[2];
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::pipe(full), 0);
    ASSERT_EQ(::pipe(go), 0);
    ChildProcess child(
        [&] {
          ::close(err[0]);
          ::close(full[0]);
          ::close(go[1]);
          if (::dup2(err[1], STDERR_FILENO) < 0) return 90;
          ::close(err[1]);
          if (otherUser && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 91;
          platform::FileTraceSink sink("");
          for (int i = 0; i < kLines; ++i) {
            sink.Write(line(i));
            const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
            if (flags < 0 || (flags & O_NONBLOCK) != 0) return 2;
          }
          if (::write(full[1], "f", 1) != 1) return 3;
          char c;
          if (::read(go[0], &c, 1) != 1) return 4;  // until the reader has read
          sink.Write("last");
          return 0;
        },
        10);
    ::close(err[1]);
    ::close(full[1]);
    ::close(go[0]);
    ASSERT_EQ(::fcntl(err[0], F_SETFL, O_NONBLOCK), 0);
    char c;
    ASSERT_EQ(::read(full[0], &c, 1), 1) << "the writes must not wait for the reader";
    const int taken = LinesInOrder(Drain(err[0]), line);
    EXPECT_LT(taken, kLines);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_EQ(child.Wait(), 0) << "standard error's own file description must stay blocking";
    EXPECT_EQ(Drain(err[0]), "standard error: " + std::to_string(kLines - taken) +
                                 " trace lines dropped: it could not take them at once\nlast\n");
    ::close(err[0]);
    ::close(full[0]);
    ::close(go[1]);
  }
}

// Only a FIFO is written without blocking, as only a FIFO takes a line whole
// or not at all; a terminal or another device could take a line in part and
// its rest would be dropped.
TEST_F(TraceFileTest, OnlyAFifoIsWrittenWithoutBlocking) {
  const fs::path file = dir_ / "trace", fifo = dir_ / "fifo";
  std::ofstream(file).put('\n');
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const struct {
    fs::path path;
    bool nonBlocking;
  } cases[] = {
      {fs::canonical(file), false},
      {"/dev/null", false},
      {::ptsname(terminal), false},
      {fs::canonical(fifo), true},
  };
  for (const auto& c : cases) {
    const std::set<int> before = OpenOn(c.path);
    platform::FileTraceSink sink(c.path.string());
    ASSERT_TRUE(sink.WritesToFile()) << c.path;
    std::set<int> opened = OpenOn(c.path);
    for (const int fd : before) opened.erase(fd);
    ASSERT_EQ(opened.size(), 1u) << c.path;
    const int flags = ::fcntl(*opened.begin(), F_GETFL);
    ASSERT_GE(flags, 0);
    EXPECT_EQ((flags & O_NONBLOCK) != 0, c.nonBlocking) << c.path;
  }
  ::close(terminal);
  ::close(reader);
}

// Lines dropped at the end, with no line after them to carry the count, are
// said when the program ends, in the file and on standard error alike. A
// long line that does not fit leaves room for the note.
TEST_F(TraceFileTest, LinesDroppedAtTheEndAreSaidWhenTheProgramEnds) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "KX4_TRACE" : "standard error");
    int pipe[2] = {-1, -1};
    if (toFile) {
      pipe[0] = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else {
      ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
      ASSERT_EQ(::fcntl(pipe[0], F_SETFL, O_NONBLOCK), 0);
    }
    ASSERT_GE(pipe[0], 0);
    const auto result = RunInChild(
        [&]() -> int {
          if (toFile) {
            ::setenv("KX4_TRACE", fifo.c_str(), 1);
          } else if (::unsetenv("KX4_TRACE") != 0 || ::dup2(pipe[1], STDERR_FILENO) < 0) {
            return 90;
          }
          platform::WriteTraceLine("first");
          platform::WriteTraceLine(std::string(2 * PIPE_BUF, 'L'));  // into a pipe that is not empty
          std::exit(0);  // the program's end, where the default sink closes
        },
        10);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Drain(pipe[0]), "first\n" + (toFile ? "KX4_TRACE=" + fifo.string() : std::string("standard error")) +
                                  ": 1 trace line dropped: it could not take it at once\n");
    for (const int fd : pipe) {
      if (fd >= 0) ::close(fd);
    }
  }
}

// Standard error whose reader has gone (the program's output piped into a
// reader that ended) raises SIGPIPE at the next line, which would end the
// program; the line is dropped instead, also after the trace left a FIFO
// whose reader went, and the signal state is as it was.
TEST_F(TraceFileTest, StandardErrorWhoseReaderHasGoneEndsNothing) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string(), fifo.string()}) {
    const auto result = RunInChild(
        [&] {
          ::signal(SIGPIPE, SIG_DFL);
          sigset_t none;
          sigemptyset(&none);
          ::sigprocmask(SIG_SETMASK, &none, nullptr);
          int gone[2];
          if (::pipe(gone) != 0 || ::dup2(gone[1], STDERR_FILENO) < 0) return 90;
          ::close(gone[0]);
          ::close(gone[1]);
          const int reader = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
          platform::FileTraceSink sink(path);
          if (reader >= 0) ::close(reader);
          sink.Write("one");
          sink.Write("two");
          sigset_t pending, mask;
          if (::sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE)) return 2;
          if (::sigprocmask(SIG_SETMASK, nullptr, &mask) != 0 || sigismember(&mask, SIGPIPE)) return 3;
          return 0;
        },
        10);
    EXPECT_EQ(result, 0) << (path.empty() ? "standard error" : "the FIFO, then standard error");
  }
}

}  // namespace
