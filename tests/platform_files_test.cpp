// The program's one durable write and one lock: which step a failed write
// names, what it leaves behind, and a lock kept from a second open until it
// is let go.
#include "tests/support/TempDir.h"
#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs platform::WriteFileDurably and platform::FileLock against real files in a temporary
// directory that belongs to the fixture. The failing and succeeding writes come from one table:
// each case puts something on disk or changes the DurableWrite settings, and the loop then
// compares the reported step, the InPlace answer and what is left on disk. The lock test opens one
// path through two FileLock objects in the same process and passes the lock between them.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FilesTest : public ::testing::Test {
 protected:
  // Declared before dir_, which is initialised from it; members are initialised in the order of
  // their declaration.
  TempDir temp_{"files"};
  const fs::path dir_ = temp_.Path();
};

TEST_F(FilesTest, ADurableWriteNamesTheStepThatFailedAndLeavesNoTemporaryBehind) {
  const struct Case {
    const char* what;
    std::function<void(const fs::path& file, platform::DurableWrite& how)> arrange;
    std::optional<platform::WriteStep> failed;  // nothing: written
    // Kept apart from failed because the two can both be set: when the directory cannot be opened,
    // the rename is already done, so a failure is reported although the new data is in place.
    bool inPlace;                               // the file holds the new data
  } cases[] = {
      {"written", [](const fs::path&, platform::DurableWrite&) {}, std::nullopt, true},
      {"over what a killed writer left, never through a link",
       [](const fs::path& file, platform::DurableWrite& how) {
         std::ofstream(file.string() + ".target") << "keep";
         fs::create_symlink(file.string() + ".target", how.Temporary);
         how.FreshTemporary = true;
       },
       std::nullopt, true},
      {"temporary in a missing directory",
       [](const fs::path& file, platform::DurableWrite& how) { how.Temporary = file.string() + ".d/x"; },
       platform::WriteStep::Create, false},
      {"a directory in the file's place",
       [](const fs::path& file, platform::DurableWrite&) { fs::create_directories(file / "sub"); },
       platform::WriteStep::Rename, false},
      {"a directory that cannot be opened",
       [](const fs::path& file, platform::DurableWrite& how) { how.Directory = file.string() + ".missing"; },
       platform::WriteStep::OpenDirectory, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The name comes from the position in the table, so the symlink case gets file1. The check
    // after the loop reads file1.target and depends on that order.
    const fs::path file = dir_ / ("file" + std::to_string(n++));
    platform::DurableWrite how;
    how.Directory = dir_.string();
    how.Temporary = file.string() + ".new";
    c.arrange(file, how);
    const auto failure = platform::WriteFileDurably(file.string(), "new data", how);
    // Must stop the test on a mismatch, since *c.failed below may only be read when it holds a
    // value.
    ASSERT_EQ(failure.has_value(), c.failed.has_value()) << c.what;
    if (failure) {
      EXPECT_EQ(failure->Step, *c.failed) << c.what;
      EXPECT_NE(failure->Error, 0) << c.what;
      EXPECT_EQ(failure->InPlace(), c.inPlace) << c.what;
    }
    EXPECT_EQ(fs::is_regular_file(file) && ReadAll(file) == "new data", c.inPlace) << c.what;
    // Looks at the name itself without following a link, so a link left there would count even if
    // its target were missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(how.Temporary))) << c.what << ": the temporary is gone";
  }
  EXPECT_EQ(ReadAll(dir_ / "file1.target"), "keep") << "the link's target is never written";
}

TEST_F(FilesTest, ADurableWriteKeepsTheModeOfTheFileItReplacesWhenAsked) {
  for (const bool keep : {false, true}) {
    const fs::path file = dir_ / (keep ? "kept" : "new");
    std::ofstream(file) << "old";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    platform::DurableWrite how;
    how.Directory = dir_.string();
    how.Temporary = file.string() + ".new";
    how.Mode = 0600;
    how.KeepMode = keep;
    ASSERT_FALSE(platform::WriteFileDurably(file.string(), "new", how));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The old file has 0640 and how.Mode is 0600, so the result shows which of the two was
    // applied.
    EXPECT_EQ(st.st_mode & 0777, keep ? 0640u : 0600u);
  }
}

TEST_F(FilesTest, ALockKeepsEveryOtherOpenOutUntilItIsLetGo) {
  const std::string path = (dir_ / "board.lock").string();
  platform::FileLock first, second;
  ASSERT_EQ(first.Open(path, O_RDWR | O_CREAT, 0600), 0);
  ASSERT_EQ(first.Take(), 0);
  ASSERT_EQ(second.Open(path, O_RDWR), 0);
  EXPECT_EQ(second.Take(), EWOULDBLOCK);
  EXPECT_EQ(second.Take(std::chrono::milliseconds(30)), EWOULDBLOCK) << "a bounded wait ends";
  EXPECT_FALSE(second.Held());

  platform::FileLock moved(std::move(first));  // the lock goes with the open file
  EXPECT_TRUE(moved.Held());
  EXPECT_FALSE(first.Held());
  // Still refused after the move, so moving did not drop the lock on the way.
  EXPECT_EQ(second.Take(), EWOULDBLOCK);
  moved.Release();
  EXPECT_EQ(second.Take(), 0);
  EXPECT_TRUE(second.Held());
  EXPECT_EQ(platform::FileLock().Take(), EBADF) << "nothing open, nothing to lock";
}

}  // namespace
