// Replacing, moving and syncing files with platform/file.h.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::FileExists;
using test_support::ReadFile;
using test_support::TempDirTest;
using test_support::WriteFile;

using FileReplaceTest = TempDirTest;

// The iterator leaves out "." and ".." and promises no order, so the names are sorted to compare
// with a fixed list.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// lstat describes a link itself and not its target, so a link left at the name would show. A
// missing path gives 0, the value the missing-folder rows expect.
mode_t Mode(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The mask can be read only by setting a new one, so it is 0 for the whole process until the next
// line puts it back. No other thread may create files in between.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Options that put the temporary at the target's name plus the suffix, for instance "f.tmp" beside
// "f", so a test can plant something there beforehand.
platform::ReplaceOptions Fixed(const char* suffix, mode_t mode) {
  platform::ReplaceOptions options;
  options.temporary_suffix = suffix;
  options.mode = mode;
  return options;
}

// Whatever stood at the name or at the temporary's name, the file afterwards
// is either the old one or the whole new one, and no temporary stays.
TEST_F(FileReplaceTest, ReplaceLeavesTheOldOrTheNewFileAndNoTemporary) {
  // Lies outside the case folders. One row plants a link to it, and the check after the loop shows
  // that nothing was written through that link.
  const std::string victim = temp_.Join("victim");
  ASSERT_TRUE(WriteFile(victim, "precious"));
  // The modes expected below are what the mask leaves over: 0644 under a mask of 077 becomes 0600.
  const mode_t mask = CurrentUmask();
  struct Case {
    const char* what;
    // Fills the row's new, empty folder before the replacement runs.
    std::function<void(const std::string& dir)> plant;
    const char* name;
    platform::ReplaceOptions options;
    int error;
    const char* content;  // of the file afterwards; null where none is read
    mode_t mode;
    // The complete listing of the folder afterwards, so a temporary that stayed behind makes the
    // row fail.
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"a new file", [](const std::string&) {}, "f", {}, 0, "new", 0600 & ~mask, {"f"}},
      {"an old file",
       [](const std::string& dir) { WriteFile(dir + "/f", "old"); },
       "f",
       {},
       0,
       "new",
       0600 & ~mask,
       {"f"}},
      {"a leftover at the fixed temporary",
       [](const std::string& dir) {
         WriteFile(dir + "/f", "old");
         // The length matters: writing "new" over this file without emptying it would leave the
         // rest of the old text behind the new content.
         WriteFile(dir + "/f.tmp", "left over, longer than the new content");
       },
       "f",
       Fixed(".tmp", 0644),
       0,
       "new",
       0644 & ~mask,
       {"f"}},
      {"a link at the fixed temporary",
       [&](const std::string& dir) {
         WriteFile(dir + "/f", "old");
         // Opening the temporary's name through this link would overwrite the victim. The row
         // expects an ordinary file "f" in the end and no "f.tmp".
         EXPECT_EQ(::symlink(victim.c_str(), (dir + "/f.tmp").c_str()), 0);
       },
       "f",
       Fixed(".tmp", 0644),
       0,
       "new",
       0644 & ~mask,
       {"f"}},
      {"a folder at the name",
       [](const std::string& dir) {
         // A file cannot be renamed over a folder. The folder must keep its mode and its place,
         // and the temporary must be gone although the last step failed.
         EXPECT_EQ(::mkdir((dir + "/f").c_str(), 0755), 0);
         WriteFile(dir + "/f/inner", "x");
       },
       "f",
       {},
       EISDIR,
       nullptr,
       0755 & ~mask,
       {"f"}},
      {"a missing folder", [](const std::string&) {}, "missing/f", {}, ENOENT, nullptr, 0, {}},
      {"a missing folder, fixed temporary",
       [](const std::string&) {},
       "missing/f",
       Fixed(".tmp", 0644),
       ENOENT,
       nullptr,
       0,
       {}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row gets a folder of its own, "case1", "case2" and so on, so its listing holds nothing
    // from earlier rows.
    const std::string dir = temp_.Join("case" + std::to_string(++number));
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    c.plant(dir);
    const std::string path = dir + "/" + c.name;
    EXPECT_EQ(platform::ReplaceFileContents(path, "new", c.options), c.error);
    // Null stands for rows that end with a folder or with nothing at the name, where there is no
    // content to compare.
    if (c.content != nullptr) {
      EXPECT_EQ(ReadFile(path), c.content);
    }
    EXPECT_EQ(Mode(path), c.mode);
    EXPECT_EQ(Entries(dir), c.entries);
  }
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(platform::ReplaceFileContents("", "new"), ENOENT);
}

// A write that fails part-way (here at the process's file size limit, as a
// full disk would) leaves the old file whole.
TEST_F(FileReplaceTest, AFailedWriteLeavesTheOldFile) {
  const std::string path = temp_.Join("f");
  ASSERT_TRUE(WriteFile(path, "old"));
  // 256 KiB against a limit of 64 KiB, so the write gets under way before it fails.
  const std::string data(256 * 1024, 'n');
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write return EFBIG.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  // Only the soft limit drops. The hard one stays, so a process without privileges can raise the
  // soft limit again afterwards.
  limit.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Both results are kept and checked after the limit is restored, so no early return or test
  // output has to live with it.
  const int unique = platform::ReplaceFileContents(path, data);
  const int fixed = platform::ReplaceFileContents(path, data, Fixed(".tmp", 0644));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(unique, EFBIG);
  EXPECT_EQ(fixed, EFBIG);
  EXPECT_EQ(ReadFile(path), "old");
  // Neither the temporary with a unique name nor the one at "f.tmp" may be left.
  EXPECT_EQ(Entries(temp_.path()), std::vector<std::string>{"f"});
  // Within the limit the same call succeeds.
  EXPECT_EQ(platform::ReplaceFileContents(path, data), 0);
  EXPECT_EQ(ReadFile(path), data);
}

TEST_F(FileReplaceTest, MoveFailsWithTheSystemsErrorAndMovesBetweenFolders) {
  ASSERT_EQ(::mkdir(temp_.Join("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(temp_.Join("b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(temp_.Join("b/full").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(temp_.Join("b/full/inner"), "x"));
  ASSERT_TRUE(WriteFile(temp_.Join("a/pkg"), "data"));
  ASSERT_TRUE(WriteFile(temp_.Join("b/pkg"), "an older, longer file"));
  struct Case {
    const char* from;
    const char* to;
    int error;
  };
  // The order counts: the last row succeeds and takes "a/pkg" away, so the rows that need it as a
  // source come first.
  const Case cases[] = {
      {"", "b/x", ENOENT},         {"a/pkg", "", ENOENT}, {"a/missing", "b/x", ENOENT},
      {"a/pkg", "b/full", EISDIR}, {"a/pkg", "b/pkg", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    // An empty path stays empty; joined to the test's folder it would no longer be the case under
    // test.
    const std::string from = *c.from ? temp_.Join(c.from) : "";
    const std::string to = *c.to ? temp_.Join(c.to) : "";
    EXPECT_EQ(platform::MoveFileOver(from, to), c.error);
  }
  EXPECT_EQ(ReadFile(temp_.Join("b/pkg")), "data");
  EXPECT_FALSE(FileExists(temp_.Join("a/pkg")));
  // "x" is missing from the list because the failed moves must not create their target.
  EXPECT_EQ(Entries(temp_.Join("b")), (std::vector<std::string>{"full", "pkg"}));
}

TEST_F(FileReplaceTest, MoveAcrossFileSystemsCopiesAndRemovesTheSource) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/dev/shm/quern-rename-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string other_folder = pattern;
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(temp_.path().c_str(), &a), 0);
  ASSERT_EQ(::stat(other_folder.c_str(), &b), 0);
  // On one file system a plain rename would do, and the copying path would never run.
  if (a.st_dev == b.st_dev) {
    ::rmdir(other_folder.c_str());
    GTEST_SKIP() << "the temporary folder and /dev/shm share a file system";
  }
  const std::string source = other_folder + "/pkg.exe.quern";
  const std::string target = temp_.Join("pkg.exe");
  // 3 MiB and 7 bytes: the odd tail shows up a copy that handles only full blocks.
  const std::string data = test_support::RandomBytes(3 * 1024 * 1024 + 7, 5);
  ASSERT_TRUE(WriteFile(source, data));
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFile(target, "old"));
  const int moved = platform::MoveFileOver(source, target);
  // Looked up before the clean-up below, which removes the source in any case. The assertions wait
  // until then, so a failure leaves nothing in /dev/shm.
  const bool source_left = FileExists(source);
  ::unlink(source.c_str());
  ::rmdir(other_folder.c_str());
  ASSERT_EQ(moved, 0);
  EXPECT_FALSE(source_left);
  EXPECT_EQ(ReadFile(target), data);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The target takes on the source's 0640; the mode of the file it replaced does not survive.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // No copy left behind beside the target.
  EXPECT_EQ(test_support::RunCommand("ls '" + temp_.path() + "'"), "pkg.exe\n");
}

TEST_F(FileReplaceTest, SyncFolderOfSyncsTheFolderHoldingThePath) {
  ASSERT_TRUE(WriteFile(temp_.Join("file"), "x"));
  struct Case {
    std::string path;
    int error;
  };
  // Only the folder part of the path counts, so the file need not exist. A path without a slash
  // means the current folder, and one whose only slash comes first means the root. With "file/x"
  // the parent is a file, hence ENOTDIR.
  const Case cases[] = {
      {temp_.Join("anything"), 0},
      {"bare-name", 0},  // the current folder
      {"/at-the-root", 0},
      {temp_.Join("missing/x"), ENOENT},
      {temp_.Join("file/x"), ENOTDIR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SyncFolderOf(c.path), c.error) << c.path;
  }
}

}  // namespace
