/*
 * Tests that a folder is refused when another user could change some part of its path, and that a
 * probe file is not written through a link. A table of cases builds each folder layout just before
 * opening it, then compares whether a handle came back and whether the refusal was marked
 * untrusted. The cases share one temp folder, so each uses its own names, and the checks after the
 * loop look at what the opens left there.
 */
#include "platform/safe_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using test_support::FileExists;
using test_support::ReadFile;
using test_support::TempDirTest;
using test_support::WriteFile;

class SafeFileTest : public TempDirTest {
 protected:
  // The umask cuts down the mode given to mkdir, so chmod sets the exact bits afterwards. With a
  // umask of 022, 0777 would otherwise become 0755 and the shared-folder cases would test an
  // ordinary folder.
  std::string Dir(const std::string& name, mode_t mode) {
    const std::string path = temp_.Join(name);
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
};

TEST_F(SafeFileTest, FoldersAnotherUserCouldChangeAreRefused) {
  struct Case {
    const char* name;
    std::function<std::string()> make;  // returns the path to open
    bool opens;
    // Separates a refusal over ownership or permissions from a plain failure: a file on the way
    // gives false for both opens and untrusted.
    bool untrusted;
  };
  // Giving a file to another user needs root. Without it the chown steps are skipped, the link and
  // folder stay the runner's own, and those two cases expect success instead.
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"own folder", [&] { return Dir("own", 0755) + "/"; }, true, false},
      {"own folder, relative with .. and .",
       [&] {
         Dir("rel", 0755);
         EXPECT_EQ(::chdir(temp_.path().c_str()), 0);
         return std::string("rel/./../rel");
       },
       true, false},
      {"writable by others", [&] { return Dir("w777", 0777) + "/"; }, false, true},
      {"writable by the group", [&] { return Dir("w775", 0775) + "/"; }, false, true},
      // Sticky and shared (as /tmp) is fine on the way, never as the folder itself.
      {"below a sticky shared folder", [&] { return Dir("tmp1777", 01777) + "/inner/"; }, true,
       false},
      {"the sticky shared folder itself", [&] { return Dir("tmp1777b", 01777); }, false, true},
      {"below a shared folder without the sticky bit",
       [&] { return Dir("shared777", 0777) + "/inner/"; }, false, true},
      {"own link to an own folder",
       [&] {
         Dir("target", 0755);
         EXPECT_EQ(::symlink("target", temp_.Join("link").c_str()), 0);
         return temp_.Join("link/");
       },
       true, false},
      {"another user's link in a sticky folder",
       [&] {
         const std::string sticky = Dir("sticky", 01777);
         Dir("elsewhere", 0755);
         EXPECT_EQ(::symlink("../elsewhere", (sticky + "/planted").c_str()), 0);
         if (root) {
           // lchown changes the owner of the link itself; chown would follow it and hand over the
           // target folder instead.
           EXPECT_EQ(::lchown((sticky + "/planted").c_str(), 65534, 65534), 0);
         }
         return sticky + "/planted/";
       },
       !root, root},
      {"another user's folder",
       [&] {
         const std::string path = Dir("theirs", 0755);
         if (root) {
           EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         }
         return path;
       },
       !root, root},
      {"a file on the way",
       [&] {
         EXPECT_TRUE(WriteFile(temp_.Join("file.txt"), "x"));
         return temp_.Join("file.txt/sub/");
       },
       false, false},
  };
  // The relative case changes the working directory of the whole process, so it is saved here and
  // put back after the loop. The loop's checks are EXPECTs, which do not return early, so a
  // mismatch still reaches that step.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    platform::FolderHandle handle = platform::OpenFolderSafely(path, true);
    EXPECT_EQ(handle.fd.valid(), c.opens) << handle.error << " at " << handle.part;
    EXPECT_EQ(handle.untrusted, c.untrusted);
  }
  ASSERT_EQ(::chdir(cwd), 0);
  // Nothing was created below a refused part.
  EXPECT_FALSE(FileExists(temp_.Join("shared777/inner")));
  // Only the open call can have made this folder, which shows that missing parts are created when
  // the path is accepted.
  EXPECT_TRUE(FileExists(temp_.Join("tmp1777/inner")));
}

TEST_F(SafeFileTest, ProbeNeverWritesThroughALink) {
  const std::string dir = Dir("probe", 0755);
  const std::string victim = temp_.Join("victim.txt");
  ASSERT_TRUE(WriteFile(victim, "victim"));
  // The target exists and is writable, so a write that followed the link would change its text and
  // be noticed below.
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/probe.dat").c_str()), 0);
  platform::FolderHandle handle = platform::OpenFolderSafely(dir, false);
  ASSERT_TRUE(handle.fd.valid());
  EXPECT_EQ(platform::WriteProbeFile(handle.fd.get(), "probe.dat", "-"), EEXIST);
  EXPECT_EQ(ReadFile(victim), "victim");
  EXPECT_TRUE(FileExists(dir + "/probe.dat"));  // the link is not ours to remove

  // A probe of ours left behind is replaced, and none stays.
  ASSERT_TRUE(WriteFile(dir + "/left.dat", "-"));
  EXPECT_EQ(platform::WriteProbeFile(handle.fd.get(), "left.dat", "-"), 0);
  EXPECT_FALSE(FileExists(dir + "/left.dat"));
}

}  // namespace
