#include "platform/directory_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/disk_space.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::FileExists;
using test_support::TempDirTest;

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Runs `check` where permission bits count: as "nobody" in a child process
// when the tests run as root. Returns the check's answer, or -1 on trouble.
int RunUnprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check() ? 1 : 0;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(check() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? WEXITSTATUS(status) : -1;
}

class DirectoryTreeTest : public TempDirTest {};

TEST_F(DirectoryTreeTest, CreatesOnlyPartsFollowedByASeparator) {
  struct Case {
    const char* path;
    const char* created;      // must be a folder afterwards
    const char* not_created;  // must not exist afterwards ("" for none)
  };
  const Case cases[] = {
      {"a/b/c/", "a/b/c", ""},
      {"d/e/file", "d/e", "d/e/file"},
      {"f//g/", "f/g", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int error = 0;
    EXPECT_TRUE(platform::CreateDirectoryTree(temp_.Join(c.path), &error)) << error;
    EXPECT_TRUE(IsDirectory(temp_.Join(c.created)));
    if (*c.not_created) {
      EXPECT_FALSE(FileExists(temp_.Join(c.not_created)));
    }
  }
  EXPECT_TRUE(platform::CreateDirectoryTree(""));
  EXPECT_TRUE(platform::CreateDirectoryTree(temp_.Join("a/b/c/")));  // existing: fine
}

TEST_F(DirectoryTreeTest, FileAsPrefixFailsWithNotADirectory) {
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("file.txt"), "x"));
  int error = 0;
  EXPECT_FALSE(platform::CreateDirectoryTree(temp_.Join("file.txt/sub/"), &error));
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_FALSE(platform::IsFolderWritable(temp_.Join("file.txt/sub/")));
}

TEST_F(DirectoryTreeTest, WriteTestCreatesTheFolderAndLeavesNoProbe) {
  std::string folder = temp_.Join("new/folder");  // no trailing separator
  EXPECT_TRUE(platform::IsFolderWritable(folder));
  EXPECT_TRUE(IsDirectory(folder));
  EXPECT_FALSE(FileExists(folder + "/C42A35FC41A845E7934BB6363DF8BE78.dat"));
  EXPECT_TRUE(platform::IsFolderWritable(""));
}

TEST_F(DirectoryTreeTest, ReadOnlyFolderIsRefusedAsAccessDenied) {
  std::string locked = temp_.Join("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);  // reachable for the unprivileged child
  EXPECT_EQ(RunUnprivileged([&] { return platform::IsFolderWritable(locked); }), 0);
  EXPECT_EQ(RunUnprivileged([&] {
              int error = 0;
              return !platform::CreateDirectoryTree(locked + "/sub/", &error) &&
                     platform::IsAccessDeniedError(error);
            }),
            1);
}

TEST(AccessDeniedErrorTest, PermissionErrorsOnly) {
  EXPECT_TRUE(platform::IsAccessDeniedError(EACCES));
  EXPECT_TRUE(platform::IsAccessDeniedError(EPERM));
  EXPECT_TRUE(platform::IsAccessDeniedError(EROFS));
  EXPECT_FALSE(platform::IsAccessDeniedError(ENOSPC));
  EXPECT_FALSE(platform::IsAccessDeniedError(ENOTDIR));
}

TEST_F(DirectoryTreeTest, FreeSpaceComesFromTheNearestExistingAncestor) {
  float here = platform::GetFreeSpaceMB(temp_.path());
  EXPECT_GT(here, 0.0f);
  float missing = platform::GetFreeSpaceMB(temp_.Join("not/yet/there/"));
  EXPECT_NEAR(missing, here, here * 0.05f + 64.0f);
  EXPECT_EQ(platform::GetFreeSpaceMB(""), 0.0f);
}

}  // namespace
