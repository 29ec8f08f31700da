#include "app/folder_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using test_support::FileExists;

class FolderRulesTest : public test_support::TempDirTest {};

TEST_F(FolderRulesTest, DefaultFolderFollowsTheDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv; afterwards old serves as a
  // flag for whether the variable was set.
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
  // Neither apps nor Tool exists yet, so missing parents must be created as well.
  EXPECT_EQ(CheckInstallFolder(temp_.Join("apps/Tool"), nullptr, &folder),
            FolderVerdict::kAccepted);
  EXPECT_EQ(folder, temp_.Join("apps/Tool/"));
  EXPECT_TRUE(FileExists(temp_.Join("apps/Tool")));
  // An empty path stays empty; with a separator added it would become "/", the root folder.
  EXPECT_EQ(WithTrailingSeparator(""), "");
  EXPECT_EQ(WithTrailingSeparator("/a/"), "/a/");
  EXPECT_EQ(BrowsedInstallDir("/media/games"), "/media/games/Pelora/");
  EXPECT_EQ(BrowsedInstallDir("/media/games/"), "/media/games/Pelora/");
}

TEST_F(FolderRulesTest, EmptyFieldPassesBothChecks) {
  // Filled beforehand to show that the output is overwritten with the empty path, not left alone.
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
  // Greater rights cannot create a folder below a regular file, so no relaunch may be tried.
  EXPECT_FALSE(relaunched);
}

TEST_F(FolderRulesTest, ReadOnlyFolderIsRefused) {
  std::string locked = temp_.Join("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  // Others must be able to pass through the temporary folder, or "nobody" would fail there and not
  // at the locked one.
  ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
  pid_t pid = ::fork();
  // Giving up root cannot be undone, hence the child. The group goes first, because after setuid
  // the right to change it is gone. The verdict comes back as the exit status.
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
  // This folder does not exist yet, but a figure other than the empty path's 0.0GB is still
  // expected. The amount varies by machine, so just the text before it is compared.
  std::string line = FormatSpaceLine(temp_.Join("not/yet/"));
  EXPECT_EQ(line.rfind("所需空间：~50MB（可用空间：", 0), 0u) << line;
  EXPECT_NE(line, FormatSpaceLine(""));
}

TEST_F(FolderRulesTest, RelaunchPassesTheFolderAndHandsTheSessionOver) {
  ASSERT_EQ(::mkdir(temp_.Join("bin").c_str(), 0755), 0);
  // A pkexec that notes what it was given, then is declined.
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("bin/pkexec"),
                                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + temp_.Join("args") +
                                          "'\ncat > '" + temp_.Join("stdin") + "'\nexit 126\n"));
  ASSERT_EQ(::chmod(temp_.Join("bin/pkexec").c_str(), 0755), 0);
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (temp_.Join("bin") + ":" + old_path).c_str(), 1);
  // The user's settings stay behind, and so does the display: the copy
  // draws nothing.
  ::setenv("PELORA_RELAUNCH_TEST", "left out", 1);
  ::setenv("RELAUNCH_TEST_SECRET", "left out", 1);
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = old_runtime != nullptr ? old_runtime : "";
  const char* old_wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string saved_wayland = old_wayland != nullptr ? old_wayland : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-7", 1);
  // The space and the quote would split or break the path if it went through a shell unquoted.
  const std::string folder = temp_.Join("my apps/a\"b/Pelora/");
  EXPECT_FALSE(RelaunchElevated(folder));  // declined: the folder is refused
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("PELORA_RELAUNCH_TEST");
  ::unsetenv("RELAUNCH_TEST_SECRET");
  // A variable that was unset before is removed again, since an empty value is not the same as
  // none.
  auto restore = [](const char* name, bool was_set, const std::string& saved) {
    if (was_set) {
      ::setenv(name, saved.c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  restore("XDG_RUNTIME_DIR", old_runtime != nullptr, saved_runtime);
  restore("WAYLAND_DISPLAY", old_wayland != nullptr, saved_wayland);

  char self[4096] = {};
  // readlink adds no terminator; the spare byte of the zeroed buffer provides it.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The folder without its trailing separator, which the copy adds back.
  EXPECT_EQ(test_support::ReadFile(temp_.Join("args")),
            std::string(self) + "\n-runasadmin\n-dir:" + folder.substr(0, folder.size() - 1) +
                "\n-handoff\n");
  // NUL-separated entries, an empty one last.
  std::vector<std::string> entries(1);
  // Each NUL opens a new entry: "LANG=C" followed by two NULs gives "LANG=C" and two empty
  // entries.
  for (char c : test_support::ReadFile(temp_.Join("stdin"))) {
    if (c == '\0') {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  // Without this, an empty input would pass the loop below with nothing checked.
  ASSERT_GT(entries.size(), 1u);
  for (const std::string& entry : entries) {
    // Any of the four variables set above would match none of these forms and fail here.
    EXPECT_TRUE(entry.empty() || entry.rfind("LANG", 0) == 0 || entry.rfind("LC_", 0) == 0 ||
                entry.find("_proxy=") != std::string::npos ||
                entry.find("_PROXY=") != std::string::npos)
        << entry;
  }
}

}  // namespace
