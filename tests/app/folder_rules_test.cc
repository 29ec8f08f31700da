#include "app/folder_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace {

using test_support::FileExists;

class FolderRulesTest : public test_support::TempDirTest {};

TEST_F(FolderRulesTest, DefaultFolderFollowsTheDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", temp_.path().c_str(), 1);
  EXPECT_EQ(DefaultInstallDir(), temp_.path() + "/Programs/Pelora/");
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST_F(FolderRulesTest, SeparatorIsAppendedAndTheFolderCreated) {
  std::string folder;
  EXPECT_EQ(CheckInstallFolder(temp_.Join("apps/Tool"), nullptr, &folder),
            FolderVerdict::kAccepted);
  EXPECT_EQ(folder, temp_.Join("apps/Tool/"));
  EXPECT_TRUE(FileExists(temp_.Join("apps/Tool")));
  EXPECT_EQ(WithTrailingSeparator(""), "");
  EXPECT_EQ(WithTrailingSeparator("/a/"), "/a/");
  EXPECT_EQ(BrowsedInstallDir("/media/games"), "/media/games/Pelora/");
  EXPECT_EQ(BrowsedInstallDir("/media/games/"), "/media/games/Pelora/");
}

TEST_F(FolderRulesTest, EmptyFieldPassesBothChecks) {
  std::string folder = "unchanged";
  EXPECT_EQ(CheckInstallFolder("", nullptr, &folder), FolderVerdict::kAccepted);
  EXPECT_EQ(folder, "");
}

TEST_F(FolderRulesTest, FileAsPrefixFailsTheWriteTest) {
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("file.txt"), "x"));
  bool relaunched = false;
  EXPECT_EQ(CheckInstallFolder(
                temp_.Join("file.txt/sub"), [&] { return relaunched = true; }, nullptr),
            FolderVerdict::kNotWritable);
  EXPECT_FALSE(relaunched);
}

TEST_F(FolderRulesTest, ReadOnlyFolderIsRefused) {
  std::string locked = temp_.Join("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Permission bits do not bind root: check as "nobody" then.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(9);
    ::_exit(static_cast<int>(CheckInstallFolder(locked + "/Pelora", nullptr, nullptr)));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(FolderVerdict::kNotWritable));
}

TEST_F(FolderRulesTest, SpaceLine) {
  EXPECT_EQ(FormatSpaceLine(""), "所需空间：~50MB（可用空间：0.0GB）");
  std::string line = FormatSpaceLine(temp_.Join("not/yet/"));
  EXPECT_EQ(line.rfind("所需空间：~50MB（可用空间：", 0), 0u) << line;
  EXPECT_NE(line, FormatSpaceLine(""));
}

}  // namespace
