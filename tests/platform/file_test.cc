/*
 * Checks the descriptor-level calls of platform/file.h against real files, links, pipes and
 * sockets on a POSIX system. The tests set up the file system with direct system calls, run the
 * platform call, then compare the returned errno value and what is left on disk. Writes come
 * first, then opening by path and opening relative to a folder's descriptor. The last test joins
 * these steps: it opens a script, makes it executable through its descriptor and starts it from
 * there after the name has been pointed at another file.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/process_launcher.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::FileExists;
using test_support::ReadFile;
using test_support::TempDirTest;
using test_support::WriteFile;

// Adds helpers for folders below the test's temporary folder, which the base class provides as
// temp_.
class FileTest : public TempDirTest {
 protected:
  // Gives back the full path even if mkdir failed; the failure is recorded and the test goes on.
  std::string Dir(const std::string& name) {
    const std::string path = temp_.Join(name);
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
    return path;
  }
  // O_DIRECTORY makes the open fail for anything but a folder. The tests hand the descriptor to
  // OpenOwnFileAt as the place to look names up in, after checking that it is valid.
  platform::UniqueFd OpenDir(const std::string& path) {
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
};

TEST_F(FileTest, PositionalWritesLandAtTheirOffsetAndLeaveTheDescriptorsOwn) {
  const std::string path = temp_.Join("f");
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(platform::WriteAll(fd.get(), "head"), 0);
  // 4 GiB + 5. An offset cut to 32 bits would be 5, and the text would land near the start and not
  // at the end.
  const int64_t far = (int64_t{1} << 32) + 5;
  EXPECT_EQ(platform::WriteAllAt(fd.get(), "end", far), 0);
  EXPECT_EQ(platform::WriteAllAt(fd.get(), "xy", 6), 0);
  // Moving by 0 from the current place just reports the offset: still 4 after "head", although two
  // positional writes came in between.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 4);
  ASSERT_EQ(platform::WriteAll(fd.get(), "+"), 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd.get(), &info), 0);
  EXPECT_EQ(info.st_size, far + 3);
  char bytes[8] = {};
  ASSERT_EQ(::pread(fd.get(), bytes, sizeof bytes, 0), 8);
  EXPECT_EQ(std::string(bytes, 8), std::string("head+\0xy", 8));
}

TEST_F(FileTest, WritesReturnTheSystemsErrorAsAValue) {
  // A socket whose reader has gone fails with EPIPE instead of ending the
  // process with SIGPIPE.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  // Our end is closed by its owner; the other end is closed by hand so that sending finds no
  // reader.
  platform::UniqueFd ours(sockets[0]);
  ::close(sockets[1]);
  ASSERT_TRUE(WriteFile(temp_.Join("read-only"), "x"));
  platform::UniqueFd read_only(::open(temp_.Join("read-only").c_str(), O_RDONLY | O_CLOEXEC));
  // Each write to /dev/full fails with ENOSPC, which stands in for a full disk.
  platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  struct Case {
    const char* what;
    // Kept as a function so that the write runs inside the loop, under the trace that names its
    // row.
    std::function<int()> write;
    int error;
  };
  // Empty data succeeds even on descriptor -1, as there is nothing to hand to the system. Where
  // /dev/full could not be opened, its row yields ENOSPC itself and so passes.
  const Case cases[] = {
      {"send to a closed peer", [&] { return platform::SendAll(ours.get(), "ping"); }, EPIPE},
      {"read-only descriptor", [&] { return platform::WriteAll(read_only.get(), "x"); }, EBADF},
      {"positional, read-only", [&] { return platform::WriteAllAt(read_only.get(), "x", 0); },
       EBADF},
      {"closed descriptor", [] { return platform::WriteAll(-1, "x"); }, EBADF},
      {"nothing to write", [] { return platform::WriteAll(-1, ""); }, 0},
      {"full disk", [&] { return full.valid() ? platform::WriteAll(full.get(), "x") : ENOSPC; },
       ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.write(), c.error);
  }
}

// Opening relative to a folder never follows a link at the name itself, and
// creating with O_EXCL never reuses what is there.
TEST_F(FileTest, NoLinkIsFollowedAtTheName) {
  const std::string dir = Dir("d");
  const std::string victim = temp_.Join("victim");
  ASSERT_TRUE(WriteFile(victim, "precious"));
  ASSERT_TRUE(WriteFile(dir + "/plain", "x"));
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/link").c_str()), 0);
  // The target "d" is relative and is resolved from the folder the link stands in, so "via" leads
  // to the folder made above.
  ASSERT_EQ(::symlink("d", temp_.Join("via").c_str()), 0);
  struct Case {
    const char* path;
    int flags;
    int error;
  };
  // The O_TRUNC row matters most for the victim: following the link would empty it. With O_CREAT
  // and O_EXCL together, a link counts as an existing name, hence EEXIST and not ELOOP. "d/" has
  // no name after its slash and gives ENOENT.
  const Case cases[] = {
      {"d/link", O_RDONLY, ELOOP},
      {"d/link", O_WRONLY | O_TRUNC, ELOOP},
      {"d/link", O_WRONLY | O_CREAT, ELOOP},
      {"d/link", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {"d/plain", O_RDWR | O_CREAT | O_EXCL, EEXIST},
      {"d/plain", O_RDWR, 0},
      {"via/plain", O_RDONLY, 0},  // a link on the way to the folder is followed
      {"d/new", O_WRONLY | O_CREAT | O_EXCL, 0},
      {"missing/new", O_WRONLY | O_CREAT, ENOENT},
      {"d/", O_RDONLY, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int error = -1;
    platform::UniqueFd fd = platform::OpenInFolder(temp_.Join(c.path), c.flags, 0600, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fd.valid(), c.error == 0);
    if (fd.valid()) {
      // None of the rows asks for O_CLOEXEC, yet the descriptor must have it, so that started
      // programs do not inherit it.
      EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
  }
  EXPECT_EQ(ReadFile(victim), "precious");
  int error = -1;
  EXPECT_FALSE(platform::OpenInFolder("", O_RDONLY, 0, &error).valid());
  EXPECT_EQ(error, ENOENT);
}

TEST_F(FileTest, OnlyAPlainFileOfOursOpens) {
  const std::string dir = Dir("files");
  ASSERT_TRUE(WriteFile(dir + "/plain", "x"));
  ASSERT_EQ(::symlink("plain", (dir + "/link").c_str()), 0);
  // A second hard link raises the file's link count to 2 under both names, so "second" is refused
  // with EPERM. The row that succeeds needs a file with one name, which is why "single" is made
  // separately.
  ASSERT_EQ(::link((dir + "/plain").c_str(), (dir + "/second").c_str()), 0);
  // A plain read-only open of a pipe waits for a writer. None ever comes here, so the call has to
  // return EINVAL without blocking.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_TRUE(WriteFile(dir + "/single", "y"));
  platform::UniqueFd handle = OpenDir(dir);
  ASSERT_TRUE(handle.valid());
  struct Case {
    const char* name;
    int error;
  };
  for (const Case& c : {Case{"link", ELOOP}, Case{"second", EPERM}, Case{"fifo", EINVAL},
                        Case{"missing", ENOENT}, Case{"single", 0}}) {
    SCOPED_TRACE(c.name);
    int error = -1;
    platform::UniqueFd fd = platform::OpenOwnFileAt(handle.get(), c.name, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fd.valid(), c.error == 0);
  }
}

TEST_F(FileTest, TheStartedProgramIsTheOpenFileNotWhatItsNameBecame) {
  const std::string dir = Dir("run");
  const std::string checked = dir + "/setup";
  // Each script writes its own word to the path given as its argument, so the output file tells
  // which one ran.
  ASSERT_TRUE(WriteFile(checked, "#!/bin/sh\necho checked > \"$1\"\n"));
  ASSERT_TRUE(WriteFile(temp_.Join("other"), "#!/bin/sh\necho other > \"$1\"\n"));
  // The other script can run as it is. If the start went by name, it would succeed and write
  // "other".
  ASSERT_EQ(::chmod(temp_.Join("other").c_str(), 0755), 0);
  platform::UniqueFd handle = OpenDir(dir);
  ASSERT_TRUE(handle.valid());
  // The error pointer may be null when the caller needs no reason.
  platform::UniqueFd fd = platform::OpenOwnFileAt(handle.get(), "setup", nullptr);
  ASSERT_TRUE(fd.valid());

  // Without the run bit the start is the file's own refusal, not a matter of rights.
  platform::ProcessLauncher::Options options;
  // The start uses this open descriptor; the path in the argument list is just what the program
  // gets as its own name.
  options.exec_fd = fd.get();
  platform::ProcessLauncher refused({checked, temp_.Join("out")}, options);
  ASSERT_FALSE(refused.Started());
  EXPECT_TRUE(platform::IsStartRefusedByFile(refused.error(), fd.get())) << refused.error();

  ASSERT_EQ(platform::MakeOwnerExecutable(fd.get()), 0);
  // The same EACCES is judged by the file's present state: now that the run bit is set, the file
  // is no longer the cause.
  EXPECT_FALSE(platform::IsStartRefusedByFile(platform::SystemError::Errno(EACCES), fd.get()));
  // The name now leads elsewhere.
  ASSERT_EQ(::rename(checked.c_str(), (dir + "/moved").c_str()), 0);
  // The name the launcher is given now leads to the other script, while fd still refers to the
  // file that was renamed to "moved".
  ASSERT_EQ(::symlink(temp_.Join("other").c_str(), checked.c_str()), 0);
  platform::ProcessLauncher launcher({checked, temp_.Join("out")}, options);
  ASSERT_TRUE(launcher.Started()) << launcher.error();
  EXPECT_EQ(launcher.Wait(), 0);
  EXPECT_EQ(ReadFile(temp_.Join("out")), "checked\n");
}

}  // namespace
