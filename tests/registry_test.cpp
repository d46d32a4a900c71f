// The registry store: a .reg text file behind the class-library style
// accessor.
#include "platform/Registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "platform/Trace.h"

namespace fs = std::filesystem;
using platform::Registry;

namespace {

// Drives platform::Registry through a real settings file in a temporary directory, with
// ScopedRegistryPath set to that file for each fixture test. A test usually lays down raw bytes,
// opens a key, reads or writes values through the accessor and then compares the bytes on disk, so
// that both the values and the exact text are fixed. Tests that may hang, compete for the lock or
// get killed run that part in child processes and use pipes to put the steps in order. The last
// test stands apart from the fixture and checks how environment variables choose the path.
const std::string kKey = platform::kProgramRegistryKey;
const std::string kSection = "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI]";
const std::string kHeader = "Windows Registry Editor Version 5.00";

// Reads in binary, so CR LF and byte-order marks arrive unchanged. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent directories first, because the fixture only names the file. The stream is a
// temporary that closes at the end of its statement, so the text can be read by others on return.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Gives bare file names in a set, so a comparison does not depend on the order in which the
// directory lists them.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Text as the registry editor exports it: UTF-16 with a byte-order mark.
std::string Utf16(std::u16string_view text, bool littleEndian = true) {
  std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t c : text) {
    // Splits one code unit into its two bytes; a surrogate pair simply passes through as two
    // units. U+03A9 becomes A9 03 in little-endian and 03 A9 in big-endian order.
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out.push_back(littleEndian ? lo : hi);
    out.push_back(littleEndian ? hi : lo);
  }
  return out;
}

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copies the old text, since the pointer from getenv may not outlive the setenv below. An
    // empty old_ means the variable was unset, which differs from set to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

class RegistryTest : public ::testing::Test {
 protected:
  // Names the file without making it or its directories, so a test can start from nothing and see
  // what the store itself creates.
  void SetUp() override {
    file_ = dir_ / "config" / "Quorvane" / "KX4PCI.reg";
    path_.emplace(file_.string());
  }
  void TearDown() override { path_.reset(); }
  // A file holding the program's key with the given value lines.
  void WriteKey(const std::string& lines) { WriteFile(file_, kHeader + "\r\n\r\n" + kSection + "\r\n" + lines); }

  TempDir temp_{"registry"};
  const fs::path dir_ = temp_.Path();
  fs::path file_;
  // Optional because the path is known only in SetUp, and because a test may emplace another path;
  // emplace destroys the old object before it builds the new one.
  std::optional<platform::ScopedRegistryPath> path_;
};

TEST_F(RegistryTest, CreatingMakesFileAndDirectoryAndValuesRoundTrip) {
  {
    Registry reg;
    ASSERT_FALSE(reg.OpenKey(kKey, false));  // nothing there yet, and nothing made
    EXPECT_FALSE(fs::exists(file_.parent_path()));
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    EXPECT_EQ(reg.CurrentPath(), "HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI");
    // A fresh file is the header, a blank line, the section line and a closing blank line. Values
    // written later go between the section line and that last blank line, as the comparison after
    // this block shows.
    EXPECT_EQ(ReadFile(file_), kHeader + "\r\n\r\n" + kSection + "\r\n\r\n");
    EXPECT_TRUE(reg.WriteString("UserLogo", "C:\\logos\\a \"b\".bmp"));
    EXPECT_TRUE(reg.WriteString("Empty", ""));
    // A negative number is stored as its 32-bit two's complement: -5 appears in the file as
    // fffffffb and must read back as -5.
    EXPECT_TRUE(reg.WriteInteger("MaxADBufferSize", -5));
    EXPECT_TRUE(reg.WriteInteger("UseSWADTeil", 1));
    EXPECT_TRUE(reg.WriteInteger("UseSWADTeil", 0x7FFFFFFF));  // overwrite keeps one entry
    EXPECT_EQ(reg.ReadInteger("MaxADBufferSize"), -5);         // visible at once
  }
  EXPECT_EQ(ReadFile(file_), kHeader + "\r\n\r\n" + kSection + "\r\n" +
                                 "\"UserLogo\"=\"C:\\\\logos\\\\a \\\"b\\\".bmp\"\r\n"
                                 "\"Empty\"=\"\"\r\n"
                                 "\"MaxADBufferSize\"=dword:fffffffb\r\n"
                                 "\"UseSWADTeil\"=dword:7fffffff\r\n\r\n");

  Registry again;
  ASSERT_TRUE(again.OpenKey("\\" + kKey + "\\", false));  // surrounding separators do not matter
  EXPECT_EQ(again.ReadString("UserLogo"), "C:\\logos\\a \"b\".bmp");
  EXPECT_EQ(again.ReadString("Empty"), "");
  EXPECT_EQ(again.ReadInteger("MaxADBufferSize"), -5);
  EXPECT_EQ(again.ReadInteger("UseSWADTeil"), 0x7FFFFFFF);
  EXPECT_FALSE(again.ValueExists("LogoHeight"));
  EXPECT_EQ(again.ReadInteger("LogoHeight"), std::nullopt);
  // Closing the key cuts off the values although they are still in the file: lookups find nothing
  // and writes are refused.
  again.CloseKey();
  EXPECT_FALSE(again.ValueExists("UserLogo"));
  EXPECT_FALSE(again.WriteInteger("LogoHeight", 1));
}

TEST_F(RegistryTest, ValueOfAnotherTypeCountsAsAbsent) {
  WriteKey("\"UserLogo\"=dword:00000001\r\n"
           "\"LogoHeight\"=\"100\"\r\n"
           "\"Blob\"=hex:01,02,\\\r\n  03\r\n");
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  // Existence goes by name alone, whatever the type. The typed reads below are stricter: the text
  // "100" is not converted to a number, and the hex value, which runs over two lines, is neither
  // text nor integer.
  for (const char* name : {"UserLogo", "LogoHeight", "Blob"}) EXPECT_TRUE(reg.ValueExists(name)) << name;
  EXPECT_EQ(reg.ReadString("UserLogo"), std::nullopt);
  EXPECT_EQ(reg.ReadInteger("UserLogo"), 1);
  EXPECT_EQ(reg.ReadInteger("LogoHeight"), std::nullopt);
  EXPECT_EQ(reg.ReadString("LogoHeight"), "100");
  EXPECT_EQ(reg.ReadString("Blob"), std::nullopt);
  EXPECT_EQ(reg.ReadInteger("Blob"), std::nullopt);
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCase) {
  WriteFile(file_, "[hkey_local_machine\\SOFTWARE\\quorvane\\kx4pci]\n\"userlogo\"=\"x\"\n");
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadString("UserLogo"), "x");
  ASSERT_TRUE(reg.WriteString("USERLOGO", "y"));  // the same value, keeping its spelling
  EXPECT_NE(ReadFile(file_).find("\"userlogo\"=\"y\""), std::string::npos);
  EXPECT_EQ(ReadFile(file_).find("USERLOGO"), std::string::npos);
  // The path is given without a root and has no section line of its own. It opens because the file
  // holds a longer path that begins with it, under hkey_local_machine.
  EXPECT_EQ(Registry().OpenKey("Software\\Quorvane", false), true);  // a key above an existing one
  EXPECT_EQ(Registry().OpenKey("Software\\Other", false), false);
}

TEST_F(RegistryTest, KeyThatCanBeNeitherOpenedNorCreatedGivesFalse) {
  // The registry's directory would have to be made where a plain file is.
  WriteFile(dir_ / "config", "not a directory");
  Registry reg;
  EXPECT_FALSE(reg.OpenKey(kKey, true));
  EXPECT_FALSE(reg.IsOpen());
  EXPECT_EQ(reg.ReadInteger("MaxADBufferSize"), std::nullopt);
  // With no key open a write reports false; the failed OpenKey leaves the object usable but
  // closed.
  EXPECT_FALSE(reg.WriteInteger("MaxADBufferSize", 1));
}

TEST_F(RegistryTest, WriteKeepsEverythingElseInTheFile) {
  WriteFile(file_, kHeader + "\r\n\r\n[HKEY_CURRENT_USER\\Other]\r\n\"Keep\"=\"me\"\r\n\r\n" + kSection +
                       "\r\n\"Blob\"=hex(7):41,00,00,00\r\n\"MaxADBufferSize\"=dword:00000010\r\n");
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  // Someone else writes after the key was opened; that value survives ours.
  {
    Registry other;
    ASSERT_TRUE(other.OpenKey(kKey, false));
    ASSERT_TRUE(other.WriteInteger("UseSWADTeil", 1));
  }
  // This object opened the key before UseSWADTeil was added. Both values can survive only if the
  // write starts from the file's present contents and not from what was read at opening.
  ASSERT_TRUE(reg.WriteInteger("MaxADBufferSize", 0x20));
  EXPECT_EQ(ReadFile(file_), kHeader + "\r\n\r\n[HKEY_CURRENT_USER\\Other]\r\n\"Keep\"=\"me\"\r\n\r\n" + kSection +
                                 "\r\n\"Blob\"=hex(7):41,00,00,00\r\n\"MaxADBufferSize\"=dword:00000020\r\n"
                                 "\"UseSWADTeil\"=dword:00000001\r\n");
}

TEST_F(RegistryTest, WriteReplacesTheFileWhole) {
  WriteKey("\"MaxADBufferSize\"=dword:00000010\r\n");
  ::chmod(file_.c_str(), 0600);
  const std::string before = ReadFile(file_);
  // A reader that has the old file open keeps seeing the old file, whole:
  // the new contents arrive as a new file, not by rewriting the old one.
  const int reader = ::open(file_.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  ASSERT_TRUE(reg.WriteInteger("MaxADBufferSize", 0x40));

  // Sixteen bytes longer than the old contents, so that data added to the old file would be read
  // too and show up in the comparison.
  std::string seen(before.size() + 16, '\0');
  const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
  ::close(reader);
  ASSERT_GE(n, 0);
  seen.resize(static_cast<size_t>(n));
  EXPECT_EQ(seen, before);
  EXPECT_NE(ReadFile(file_).find("dword:00000040"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the file keeps its permissions
  // The lock file stays beside the settings file after a write and is expected here; only the
  // temporary has to be gone.
  EXPECT_EQ(Names(file_.parent_path()), (std::set<std::string>{"KX4PCI.reg", ".KX4PCI.reg.lock"}))
      << "no temporary file is left behind";
}

TEST_F(RegistryTest, WriteThroughALinkKeepsTheLink) {
  const fs::path real = dir_ / "real.reg";
  WriteFile(real, kHeader + "\r\n");
  fs::create_directories(file_.parent_path());
  fs::create_symlink(real, file_);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  ASSERT_TRUE(reg.WriteString("UserLogo", "x"));
  // A rename onto the link's own name would put a plain file in its place and leave real.reg
  // without the value, so the target has to be the file that is replaced.
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_NE(ReadFile(real).find("\"UserLogo\"=\"x\""), std::string::npos);
}

// Whatever a file holds besides the program's key stays as it was, byte for
// byte and in its order; the key and its values are added behind it, in the
// file's own text form and line ends.
TEST_F(RegistryTest, OpeningAMissingKeyKeepsEveryLineOfTheFile) {
  std::string binary;
  // A fixed seed gives the same bytes on every run. The unsigned product wraps modulo 2^32, and
  // the shift picks higher bits because the lowest bits of such a generator repeat quickly.
  for (uint32_t i = 0, x = 12345; i < 100000; ++i) binary.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 16));
  binary[0] = 'x';  // no byte-order mark by chance
  const std::u16string exported = u"Windows Registry Editor Version 5.00\r\n\r\n"
                                  u"[HKEY_CURRENT_USER\\Software\\Gr\u00FC\u00DFe \u03A9]\r\n"
                                  u"; \u65E5\u672C \U0001F600\r\n\"Logo\"=\"C:\\\\\u03A9.bmp\"\r\n\"Old\"=-\r\n";
  const std::u16string added = u"\r\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI]\r\n"
                               u"\"MaxADBufferSize\"=dword:00000010\r\n\r\n";
  // What is added depends on how the old text ends. The first case stops in the middle of a line,
  // so one line end finishes it and a second makes the blank line; the LF case already ends in a
  // blank line and gets the section at once. The UTF-16 cases drop the first two bytes of the
  // added text, since a byte-order mark belongs only at the start of a file.
  struct Case {
    const char* what;
    std::string before;
    std::string added;  // empty: only what is kept is looked at
  } cases[] = {
      {"comments, deletions, other keys, junk",
       kHeader + "\r\n\r\n; my note\r\n[HKEY_CURRENT_USER\\Other]\r\n\"Old\"=-\r\n[-HKEY_LOCAL_MACHINE\\Software\\Gone]\r\n"
                 "junk line\r\n\"Value\"=\"before any key\"",
       "\r\n\r\n" + kSection + "\r\n\"MaxADBufferSize\"=dword:00000010\r\n\r\n"},
      {"LF line ends", "; only a comment\n\n", kSection + "\n\"MaxADBufferSize\"=dword:00000010\n\n"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF; caf\xC3\xA9\r\n",
       "\r\n" + kSection + "\r\n\"MaxADBufferSize\"=dword:00000010\r\n\r\n"},
      {"UTF-16LE export", Utf16(exported), Utf16(added).substr(2)},
      {"UTF-16BE export", Utf16(exported, false), Utf16(added, false).substr(2)},
      {"100 KB of binary", binary, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file_, c.before);
    {
      Registry reg;
      ASSERT_TRUE(reg.OpenKey(kKey, true));
      ASSERT_TRUE(reg.WriteInteger("MaxADBufferSize", 16));
    }
    const std::string after = ReadFile(file_);
    // Stops here if the file shrank, because substr throws when its start lies beyond the end of
    // the string.
    ASSERT_GE(after.size(), c.before.size());
    EXPECT_EQ(after.substr(0, c.before.size()), c.before);
    if (!c.added.empty()) {
      EXPECT_EQ(after.substr(c.before.size()), c.added);
    }
    Registry again;
    ASSERT_TRUE(again.OpenKey(kKey, false));
    EXPECT_EQ(again.ReadInteger("MaxADBufferSize"), 16);
  }
}

TEST_F(RegistryTest, WritingAValueChangesOnlyItsOwnLine) {
  const std::u16string before = u"Windows Registry Editor Version 5.00\r\n\r\n"
                                u"[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI]\r\n"
                                u"; the logo \u2192 below\r\n"
                                u"  \"UserLogo\" = \"C:\\\\old.bmp\"\r\n"
                                u"\"Gone\"=-\r\n"
                                u"\"Blob\"=hex:01,02,\\\r\n  03\r\n"
                                u"\"maxadbuffersize\"=dword:00000001\r\n"
                                u"\r\n"
                                u"; the next key \u2193\r\n"
                                u"[HKEY_CURRENT_USER\\Other]\r\n\"A\"=\"\u00E4\"\r\n";
  WriteFile(file_, Utf16(before));
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadString("UserLogo"), "C:\\old.bmp");
  // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
  // and the "e" would become part of it. The single bytes FC and DF must reach the file as the
  // UTF-16 units 00FC and 00DF.
  ASSERT_TRUE(reg.WriteString("UserLogo", "C:\\Gr\xFC\xDF" "e.bmp"));  // 8-bit text: U+00FC, U+00DF
  ASSERT_TRUE(reg.WriteInteger("MaxADBufferSize", 0x20));
  ASSERT_TRUE(reg.WriteInteger("LogoHeight", 100));
  // A changed line is written in plain form, so the indent and the blanks around "=" go, but the
  // name keeps its old spelling. The new LogoHeight, 100 or hex 64, goes after the key's last
  // value and before the blank line, so it does not end up behind the comment on the next key.
  const std::u16string expected = u"Windows Registry Editor Version 5.00\r\n\r\n"
                                  u"[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\KX4PCI]\r\n"
                                  u"; the logo \u2192 below\r\n"
                                  u"\"UserLogo\"=\"C:\\\\Gr\u00FC\u00DFe.bmp\"\r\n"
                                  u"\"Gone\"=-\r\n"
                                  u"\"Blob\"=hex:01,02,\\\r\n  03\r\n"
                                  u"\"maxadbuffersize\"=dword:00000020\r\n"
                                  u"\"LogoHeight\"=dword:00000064\r\n"
                                  u"\r\n"
                                  u"; the next key \u2193\r\n"
                                  u"[HKEY_CURRENT_USER\\Other]\r\n\"A\"=\"\u00E4\"\r\n";
  EXPECT_EQ(ReadFile(file_), Utf16(expected));
  Registry again;
  ASSERT_TRUE(again.OpenKey(kKey, false));
  EXPECT_EQ(again.ReadString("UserLogo"), "C:\\Gr\xFC\xDF" "e.bmp");
}

TEST_F(RegistryTest, NothingIsWrittenWhenNothingChanges) {
  // The digits are hexadecimal and unpadded: dword:10 is 16. Writing 16 therefore changes no
  // value, although the usual form would be dword:00000010.
  WriteKey("\"MaxADBufferSize\"=dword:10\r\n\"UserLogo\"=\"x\"\r\n");
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  EXPECT_TRUE(reg.WriteInteger("MaxADBufferSize", 16));  // the same number, written otherwise
  EXPECT_TRUE(reg.WriteString("USERLOGO", "x"));
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  // Replacing the file brings in another inode, so this number can tell a rewrite even where the
  // text would come out the same.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
}

// A file the store cannot read whole gives no key, a trace line saying why,
// and is never replaced.
TEST_F(RegistryTest, AFileThatCannotBeReadWholeIsLeftAsItIs) {
  // The cut UTF-16 case has 2 bytes of mark, 10 of text and one stray byte, 13 in all. The large
  // file is a single byte over the limit. Reading /proc/self/mem from its start fails because
  // nothing is mapped at address zero, which gives a file that opens but cannot be read.
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"a directory", [&] { fs::create_directories(file_); }, "not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }, "not a regular file"},
      {"UTF-16 cut in a character", [&] { WriteFile(file_, Utf16(u"; x\r\n") + "!"); }, "odd number of bytes"},
      {"larger than 16 MiB", [&] { WriteFile(file_, std::string((16u << 20) + 1, ';')); }, "larger than"},
      {"a read error", [&] { fs::create_symlink("/proc/self/mem", file_); }, "read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, be it a directory, a FIFO or a link. remove_all deletes a
    // symlink itself and does not follow it to its target.
    fs::remove_all(file_.parent_path());
    fs::create_directories(file_.parent_path());
    c.make();
    const auto status = fs::symlink_status(file_);
    // Only a regular file is read here: opening the FIFO for reading would block until a writer
    // came.
    const std::string before = fs::is_regular_file(status) ? ReadFile(file_) : "";
    const std::string reason = c.reason;
    // For the link, the trace is expected to name the file it leads to, not the link.
    const std::string path = fs::is_symlink(status) ? "/proc/self/mem" : file_.string();
    // In a process of its own: a file that holds the open must not hold the test.
    const auto result = RunInChild(
        [&] {
          // The capture is made inside the child because the lines are produced there; the parent
          // gets only the exit code.
          platform::ScopedTraceCapture trace;
          Registry reg;
          if (reg.OpenKey(kKey, true) || reg.OpenKey(kKey, false) || reg.WriteInteger("MaxADBufferSize", 1)) return 1;
          const auto lines = trace.Lines();
          if (lines.empty() || lines[0].find(path) == std::string::npos ||
              lines[0].find(reason) == std::string::npos) {
            return 2;
          }
          return 0;
        },
        30);
    EXPECT_EQ(result, 0) << "1: opened or written, 2: no trace line saying why, none: did not return";
    EXPECT_EQ(fs::symlink_status(file_).type(), status.type());
    if (fs::is_regular_file(status)) {
      EXPECT_EQ(ReadFile(file_), before);
    }
  }
}

TEST_F(RegistryTest, WritersInTwoProcessesKeepEachOthersValues) {
  WriteKey("");
  // Each process goes through 50 names eight times, so the last round writes 350 to 399. A7, for
  // example, must end as 357, which is kWrites - 50 + 7.
  constexpr int kWrites = 400;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  // The gate opens by end of file: read returns once no write end of the pipe is left. Each child
  // must therefore close its own copy first, and the parent closes its copy only after both
  // children are started.
  const auto writer = [&](const char* prefix) {
    // The prefix is captured by value because the parameter is gone once writer returns. What is
    // captured by reference belongs to the test and outlives both children.
    return [&, prefix] {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // both start together
      Registry reg;
      if (!reg.OpenKey(kKey, false)) return 1;
      for (int i = 0; i < kWrites; ++i) {
        if (!reg.WriteInteger(prefix + std::to_string(i % 50), i)) return 2;
      }
      return 0;
    };
  };
  ChildProcess a(writer("A"), 120), b(writer("B"), 120);
  ::close(gate[0]);
  ::close(gate[1]);
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  int wrong = 0;
  for (const char* prefix : {"A", "B"}) {
    for (int n = 0; n < 50; ++n) {
      if (reg.ReadInteger(prefix + std::to_string(n)) != kWrites - 50 + n) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "values that lost the last write";
}

// A lock that another holder keeps is waited for a bounded time; then the
// change is given up and the trace says so, and later changes do not wait
// again while it is held. flock locks belong to an open file description, so
// a second open of the lock file is another holder.
TEST_F(RegistryTest, ALockHeldElsewhereIsWaitedForABoundedTimeThenTheChangeIsGivenUp) {
  // The directory name holds an escape character, and the expected trace shows it as the four
  // visible characters \x1b, so that a path cannot send control sequences to a terminal.
  file_ = dir_ / "con\x1b[2Jfig" / "KX4PCI.reg";
  path_.emplace(file_.string());
  const std::string before = "\"UseSWADTeil\"=dword:00000000\r\n";
  WriteKey(before);
  const std::string lock = (file_.parent_path() / ".KX4PCI.reg.lock").string();
  const std::string shown = (dir_ / "con\\x1b[2Jfig").string();
  // In a process of its own: a wait without a limit must not hold the test.
  const auto result = RunInChild(
      [&] {
        // Creates the lock file if need be, since WriteKey writes only the settings file and no
        // store write has run yet.
        const int holder = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        // A code of its own keeps a failed setup apart from failed expectations, which return 1.
        if (holder < 0 || ::flock(holder, LOCK_EX) != 0) return 90;
        platform::ScopedTraceCapture trace;
        Registry reg;
        EXPECT_TRUE(reg.OpenKey(kKey, false)) << "reading takes no lock";
        // This first attempt uses up the whole wait of 2000 ms. The two after it find the lock
        // still held and give up at once, each with a short trace line.
        EXPECT_FALSE(reg.WriteInteger("UseSWADTeil", 1));
        EXPECT_FALSE(reg.WriteInteger("MaxADBufferSize", 1));
        // Creating a key changes the file, so it needs the lock as well and fails in the same way.
        EXPECT_FALSE(Registry().OpenKey("Software\\Other", true)) << "a key that cannot be created";
        const std::string head =
            "[REGISTRY] cannot write " + shown + "/KX4PCI.reg: lock file " + shown + "/.KX4PCI.reg.lock ";
        EXPECT_EQ(trace.Lines(),
                  (std::vector<std::string>{
                      head + "held by another process for 2000 ms; going on without writing, and without waiting "
                             "again while it is held",
                      head + "still held by another process", head + "still held by another process"}));
        ::close(holder);
        EXPECT_TRUE(reg.WriteInteger("UseSWADTeil", 1)) << "written once the lock is free";
        // Expectations that fail in the child are recorded only in the child's memory, so they
        // have to be turned into an exit code for the parent.
        return ::testing::Test::HasFailure() ? 1 : 0;
      },
      30);
  EXPECT_EQ(result, 0) << "none: the change waited without a limit";
  // Only the write made after the release is there. MaxADBufferSize was given up and is not made
  // up for later.
  EXPECT_EQ(ReadFile(file_), kHeader + "\r\n\r\n" + kSection + "\r\n\"UseSWADTeil\"=dword:00000001\r\n");
}

// A holder that lets go while a change waits: the change takes the lock and
// is written.
TEST_F(RegistryTest, ALockLetGoWhileWaitingIsTaken) {
  WriteKey("");
  // Carries no data: the holder closes its write end once it has the lock, and the parent's read
  // then meets the end of the file. A holder that fails early ends the read too, but its exit code
  // of 1 shows up at Wait.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string lock = (file_.parent_path() / ".KX4PCI.reg.lock").string();
  ChildProcess holder(
      [&] {
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
        ::close(ready[1]);
        ::usleep(300 * 1000);
        return 0;  // the lock goes with the process
      },
      30);
  ::close(ready[1]);
  char c;
  EXPECT_EQ(::read(ready[0], &c, 1), 0);  // the holder has the lock
  ::close(ready[0]);
  platform::ScopedTraceCapture trace;
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_TRUE(reg.WriteInteger("UseSWADTeil", 1));
  EXPECT_EQ(holder.Wait(), 0);
  // A wait that ends with the lock taken leaves no trace line; the holder sleeps 300 ms, well
  // within the 2000 ms limit.
  EXPECT_TRUE(trace.Lines().empty());
  Registry again;
  ASSERT_TRUE(again.OpenKey(kKey, false));
  EXPECT_EQ(again.ReadInteger("UseSWADTeil"), 1);
}

TEST_F(RegistryTest, AKilledWriterLeavesAtMostOneTemporaryFileThatTheNextWriteReplaces) {
  WriteKey("");
  // The kill falls at no fixed point of a write, so many rounds let it strike at different steps.
  for (int round = 0; round < 30; ++round) {
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    ChildProcess child(
        [&] {
          ::close(started[0]);
          Registry reg;
          if (!reg.OpenKey(kKey, false)) return 1;
          // Has no end of its own, so the child is normally in the middle of writing when the
          // signal comes.
          for (int i = 0;; ++i) {
            // The counter makes every text different; an unchanged value would not be written at
            // all, and there would be nothing to interrupt.
            reg.WriteString("Counter", std::to_string(i) + std::string(4096, 'x'));
            if (i == 0) ::close(started[1]);
          }
        },
        60);
    ::close(started[1]);
    char c;
    (void)!::read(started[0], &c, 1);  // returns at the child's first write
    ::close(started[0]);
    ::kill(child.Pid(), SIGKILL);
    // Waits for the child to be gone before the next round starts; its result says nothing here,
    // as the child was killed.
    child.Wait();
  }
  std::set<std::string> names = Names(file_.parent_path());
  names.erase("KX4PCI.reg");
  names.erase(".KX4PCI.reg.lock");
  // A killed writer may leave this one file. The name is fixed, so 30 kills cannot pile up more
  // than one.
  names.erase(".KX4PCI.reg.new");
  // The message is built only when the check fails, so begin() is not read from an empty set.
  EXPECT_TRUE(names.empty()) << names.size() << " leftovers, such as " << *names.begin();
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  // Has to succeed whether or not a leftover temporary is in the way, and the listing below shows
  // that the leftover is gone afterwards.
  ASSERT_TRUE(reg.WriteInteger("MaxADBufferSize", 1));
  EXPECT_EQ(Names(file_.parent_path()), (std::set<std::string>{"KX4PCI.reg", ".KX4PCI.reg.lock"}));
}

// Reading is one pass over the file, however many keys and values it holds.
TEST_F(RegistryTest, ALargeFileIsReadInOnePass) {
  // The program's key comes last, behind 120,000 others, and holds 60,000 values. Starting again
  // from the top for each of these 180,000 lines would mean passing over billions of lines.
  std::string text = kHeader + "\r\n\r\n";
  char line[64];
  for (int i = 0; i < 120000; ++i) {
    std::snprintf(line, sizeof line, "[K%06d]\r\n", i);
    text += line;
  }
  text += kSection + "\r\n";
  for (int i = 0; i < 60000; ++i) {
    // The name is decimal and the data hexadecimal: the last line is V059999 with 0000ea5f, which
    // must read back as 59999.
    std::snprintf(line, sizeof line, "\"V%06d\"=dword:%08x\r\n", i, i);
    text += line;
  }
  WriteFile(file_, text);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  EXPECT_EQ(reg.ReadInteger("V059999"), 59999);
  ASSERT_TRUE(reg.WriteInteger("V000000", -1));
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadInteger("V000000"), -1);
  EXPECT_EQ(reg.ReadInteger("V030000"), 30000);
}

TEST_F(RegistryTest, LineBreakInTextOrNameIsRefused) {
  WriteKey("");
  const std::string before = ReadFile(file_);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  // A value takes one line of the file, so a break inside the text would leave an unclosed quote
  // on one line and a stray rest on the next. Names of values and keys are refused for the same
  // reason.
  EXPECT_FALSE(reg.WriteString("UserLogo", "a\nb"));
  EXPECT_FALSE(reg.WriteString("UserLogo", "a\rb"));
  EXPECT_FALSE(reg.WriteInteger("Logo\nHeight", 1));
  EXPECT_FALSE(reg.OpenKey("Software\\a\nb", true));
  EXPECT_EQ(ReadFile(file_), before);
}

TEST(RegistryPath, ComesFromTheEnvironment) {
  // A null pointer means the variable is unset, an empty string that it is set but empty. The
  // second case shows that an empty KX4PCI_REGISTRY is passed over as if it were unset.
  struct Case {
    const char* registry;
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/x/my.reg", "/cfg", "/home/u", "/x/my.reg"},
      {"", "/cfg", "/home/u", "/cfg/Quorvane/KX4PCI.reg"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/Quorvane/KX4PCI.reg"},
      {nullptr, "relative/cfg", "/home/u", "/home/u/.config/Quorvane/KX4PCI.reg"},  // must be absolute
  };
  for (const auto& c : cases) {
    // The three objects live for one turn of the loop, so each case starts from the environment
    // the test was run with.
    ScopedEnv r("KX4PCI_REGISTRY", c.registry), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(platform::RegistryFilePath(), c.expected);
  }
}

}  // namespace
