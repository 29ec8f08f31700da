/*
 * Checks what may pass from a user's session into root's process, and how the private runtime
 * folder there is made and removed. Variables are filtered by name and value before the hand-over,
 * and PrepareElevatedSession then clears or replaces what the process still holds. Tests that
 * change the environment or die by a signal do so in a forked child, which reports through files
 * and its exit status. The folder is removed by its destructor or, after a kill, by the next
 * Create in the same base.
 */
#include "app/elevated_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/private_runtime_folder.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::FileExists;
using test_support::ReadFile;
using test_support::WriteFile;

// Name and value are judged together: LANGUAGE passes with "en:zh_CN" but not with a path, and
// LC_MESSAGES passes with "de_DE@euro" but not with a space in it. A bare "LC_" is no variable of
// the family and is refused.
TEST(ElevatedSessionTest, TheHandOverTakesOnlyLanguageAndProxies) {
  struct Case {
    const char* name;
    const char* value;
    bool taken;
  };
  const Case cases[] = {
      // The helper draws nothing: a display would only bring the user's
      // settings (a GTK module to load) into root's process.
      {"DISPLAY", ":0", false},
      {"DISPLAY", "unix:/tmp/.X11-unix/X0", false},
      {"XAUTHORITY", "/home/user/.Xauthority", false},
      {"WAYLAND_DISPLAY", "/run/user/1000/wayland-0", false},
      {"WAYLAND_SOCKET", "3", false},
      {"LANG", "zh_CN.UTF-8", true},
      {"LANGUAGE", "en:zh_CN", true},
      {"LC_ALL", "en_US.UTF-8", true},
      {"LC_MESSAGES", "de_DE@euro", true},
      {"LC_", "C", false},
      {"LANGUAGE", "../../../tmp/catalogs", false},  // a catalog path of the user's choosing
      {"LC_MESSAGES", "en US", false},
      {"http_proxy", "http://proxy:3128", true},
      {"HTTPS_PROXY", "http://proxy:3128", true},
      {"no_proxy", "localhost,127.0.0.1", true},
      {"DISPLAY", ":0\n", false},
      {"PELORA_PACKAGE_KEY", "/home/user/my.pub", false},
      {"PELORA_API_BASE", "https://evil.example", false},
      {"PELORA_CA_BUNDLE", "/home/user/ca.pem", false},
      {"PELORA_DEBUG", "1", false},
      {"XDG_RUNTIME_DIR", "/run/user/1000", false},
      {"HOME", "/home/user", false},
      {"LD_PRELOAD", "/home/user/x.so", false},
      {"GTK_MODULES", "evil", false},
      {"GIO_EXTRA_MODULES", "/home/user", false},
      {"PATH", "/home/user/bin", false},
      {"display", ":0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHandedOverVariable(c.name, c.value), c.taken) << c.name << "=" << c.value;
  }
}

class ElevatedSessionChildTest : public test_support::TempDirTest {};

// In a child, as the root copy starts: the settings it still holds go, the
// runtime folder is its own, and nothing that would outlive it is started.
TEST_F(ElevatedSessionChildTest, TheRootSideDropsTheUsersSettingsAndUsesItsOwnRuntimeFolder) {
  // Named before the fork, so that parent and child agree on the path.
  const std::string report = temp_.Join("report");
  const pid_t pid = ::fork();
  // The child leaves through _exit on every path. Returning would run the rest of the test program
  // twice, and the fixture's cleanup would delete temp_ under the parent. Codes 2, 3 and 4 tell
  // which step failed.
  if (pid == 0) {
    ::setenv("PELORA_API_BASE", "https://evil.example", 1);
    ::setenv("PELORA_PACKAGE_KEY", "/tmp/user.pub", 1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    ::setenv("DISPLAY", ":0", 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    platform::PrivateRuntimeFolder runtime;
    // The folder has to exist first, because the session is prepared with its path.
    if (!runtime.Create()) ::_exit(2);
    PrepareElevatedSession(runtime.path());
    std::string out;
    for (const char* name : {"PELORA_API_BASE", "PELORA_PACKAGE_KEY", "DISPLAY", "WAYLAND_DISPLAY",
                             "XDG_RUNTIME_DIR", "NO_AT_BRIDGE", "GTK_A11Y",
                             "DBUS_SESSION_BUS_ADDRESS", "GIO_USE_VFS", "GSETTINGS_BACKEND"}) {
      // A null pointer is written as "(unset)", which keeps a removed variable apart from one set
      // to nothing.
      const char* value = std::getenv(name);
      out += std::string(name) + "=" + (value != nullptr ? value : "(unset)") + "\n";
    }
    struct stat info {};
    // lstat looks at the entry itself, so a link in the folder's place would show as dir=0.
    if (::lstat(runtime.path().c_str(), &info) != 0) ::_exit(3);
    // The mask keeps the set-id and sticky bits too, so a stray one would change the number. It is
    // printed in decimal: 0700 is 7 * 64 = 448.
    out += "mode=" + std::to_string(info.st_mode & 07777) +
           " dir=" + std::to_string(S_ISDIR(info.st_mode)) +
           " own=" + std::to_string(info.st_uid == ::geteuid()) + "\n";
    ::_exit(WriteFile(report, out) ? 0 : 4);
  }
  int status = 0;
  // The report is complete once the child has ended, so it is read after this wait.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string got = ReadFile(report);
  EXPECT_NE(got.find("PELORA_API_BASE=(unset)\n"), std::string::npos) << got;
  EXPECT_NE(got.find("PELORA_PACKAGE_KEY=(unset)\n"), std::string::npos) << got;
  EXPECT_NE(got.find("DISPLAY=(unset)\n"), std::string::npos) << got;
  EXPECT_NE(got.find("WAYLAND_DISPLAY=(unset)\n"), std::string::npos) << got;
  // The parent cannot know the folder's name, so it asks for two things: not the user's folder,
  // and an absolute path.
  EXPECT_EQ(got.find("XDG_RUNTIME_DIR=/run/user/1000\n"), std::string::npos) << got;
  EXPECT_NE(got.find("XDG_RUNTIME_DIR=/"), std::string::npos) << got;
  EXPECT_NE(got.find("NO_AT_BRIDGE=1\n"), std::string::npos) << got;
  EXPECT_NE(got.find("GTK_A11Y=none\n"), std::string::npos) << got;
  EXPECT_NE(got.find("DBUS_SESSION_BUS_ADDRESS=disabled:\n"), std::string::npos) << got;
  EXPECT_NE(got.find("GIO_USE_VFS=local\n"), std::string::npos) << got;
  EXPECT_NE(got.find("GSETTINGS_BACKEND=memory\n"), std::string::npos) << got;
  EXPECT_NE(got.find("mode=448 dir=1 own=1\n"), std::string::npos) << got;  // 0700
}

// The folder goes with everything in it; a link inside is removed, and what
// it points at is left alone.
TEST_F(ElevatedSessionChildTest, ThePrivateRuntimeFolderGoesWithoutFollowingLinks) {
  ASSERT_EQ(::mkdir(temp_.Join("outside").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(temp_.Join("outside/keep"), "kept"));
  // Lives outside the block, because the path is still needed after the destructor has run at the
  // closing brace.
  std::string path;
  {
    platform::PrivateRuntimeFolder runtime;
    ASSERT_TRUE(runtime.Create());
    path = runtime.path();
    platform::PrivateRuntimeFolder other;
    ASSERT_TRUE(other.Create());
    // Two folders of one process must differ, so the process id alone cannot make up the name.
    EXPECT_NE(other.path(), path);
    // A file in a subfolder makes the removal go down a level. The two links below cover both
    // kinds of target: following the one to the directory would delete outside/keep.
    ASSERT_EQ(::mkdir((path + "/dconf").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(path + "/dconf/user", "x"));
    ASSERT_EQ(::symlink(temp_.Join("outside").c_str(), (path + "/at-spi").c_str()), 0);
    ASSERT_EQ(::symlink(temp_.Join("outside/keep").c_str(), (path + "/bus").c_str()), 0);
  }
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(ReadFile(temp_.Join("outside/keep")), "kept");
}

// A copy that was killed left its folder: the next one removes it, and only
// folders of processes that no longer run.
TEST_F(ElevatedSessionChildTest, AFolderLeftByAKilledCopyGoesWithTheNextOne) {
  // A base of its own keeps the listing below down to the one folder the child leaves.
  const std::string base = temp_.Join("run");
  ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
  const pid_t gone = ::fork();
  if (gone == 0) {
    platform::PrivateRuntimeFolder runtime;
    // The file keeps the folder from being empty, so a plain rmdir by the next copy would not do.
    if (!runtime.Create(nullptr, base) || !WriteFile(runtime.path() + "/dconf-user", "x")) {
      ::_exit(1);
    }
    ::raise(SIGKILL);  // no destructor runs
  }
  int status = 0;
  // The wait also reaps the child. Until then its process id stays taken, and a check by id could
  // still find it running.
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  // An exit with 1 would mean the folder was never set up; a death by signal shows the child got
  // as far as the kill.
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string left = test_support::RunCommand("ls '" + base + "'");
  // rfind with position 0 tests for a prefix. The name carries its creator's process id, which
  // ties the folder to the dead child.
  ASSERT_EQ(left.rfind("pelora-runtime-" + std::to_string(gone) + "-", 0), 0u) << left;
  // A live process's folder, and a link dressed as a dead one's, stay.
  const std::string live = base + "/pelora-runtime-" + std::to_string(::getpid()) + "-live";
  ASSERT_EQ(::mkdir(live.c_str(), 0700), 0);
  // 999999999 is above any process id Linux gives out, so the name counts as dead and being a link
  // is what must save it. A link may be made before its target exists.
  ASSERT_EQ(
      ::symlink(temp_.Join("outside").c_str(), (base + "/pelora-runtime-999999999-x").c_str()), 0);
  ASSERT_EQ(::mkdir(temp_.Join("outside").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(temp_.Join("outside/keep"), "kept"));

  platform::PrivateRuntimeFolder next;
  ASSERT_TRUE(next.Create(nullptr, base));
  // ls ends the name with a newline, which is cut off here.
  EXPECT_FALSE(FileExists(base + "/" + left.substr(0, left.find('\n'))));
  EXPECT_TRUE(FileExists(live));
  EXPECT_EQ(ReadFile(temp_.Join("outside/keep")), "kept");
  EXPECT_EQ(next.path().rfind(base + "/pelora-runtime-" + std::to_string(::getpid()) + "-", 0), 0u);
}

}  // namespace
