#include "platform/process_launcher.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser.h"
#include "platform/elevation.h"
#include "platform/signal_watcher.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::TempDirTest;
using test_support::WriteFile;

// Writes an executable shell script.
void WriteScript(const std::string& path, const std::string& body) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(WriteFile(path, "#!/bin/sh\n" + body));
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Puts `folder` first on PATH for the life of the object.
class PathPrefix {
 public:
  explicit PathPrefix(const std::string& folder) {
    const char* old = std::getenv("PATH");
    // Copied at once, since the setenv below may invalidate the pointer from getenv. An unset PATH
    // is kept as an empty one.
    old_ = old ? old : "";
    std::string path = folder + ":" + old_;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathPrefix() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// Polls for up to 200 times 25 ms, five seconds. The shell creates a file before it writes to it,
// so callers pause briefly before they read the content.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 200 && !test_support::FileExists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return test_support::FileExists(path);
}

class ProcessLauncherTest : public TempDirTest {};

TEST_F(ProcessLauncherTest, PassesArgumentsVerbatimWithoutAShell) {
  std::string script = temp_.Join("record.sh");
  // Brackets around each argument make splitting or joining visible, and 7 is a status no ordinary
  // failure would give by chance.
  WriteScript(script, "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"\nexit 7\n");
  std::string out = temp_.Join("args.txt");
  ::setenv("OUT", out.c_str(), 1);
  platform::ProcessLauncher launcher({script, "-A", "-D:/a b/c d/", "$(touch x)", "'q'"});
  ASSERT_TRUE(launcher.Started());
  EXPECT_FALSE(launcher.error().failed());
  EXPECT_EQ(launcher.Wait(), 7);
  // The command substitution and the quotes arrive as plain text; a shell in between would have
  // acted on them.
  EXPECT_EQ(ReadFile(out), "[-A][-D:/a b/c d/][$(touch x)]['q']");
  ::unsetenv("OUT");
}

TEST_F(ProcessLauncherTest, StartFailuresKeepTheirErrors) {
  platform::ProcessLauncher missing({temp_.Join("none")});
  EXPECT_FALSE(missing.Started());
  EXPECT_EQ(missing.error(), platform::SystemError::Errno(ENOENT));
  EXPECT_NE(missing.error().Describe().find(platform::ErrorText(ENOENT)), std::string::npos)
      << missing.error();

  std::string plain = temp_.Join("plain.bin");
  ASSERT_TRUE(WriteFile(plain, "not a program"));
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  platform::ProcessLauncher denied({plain});
  EXPECT_FALSE(denied.Started());
  EXPECT_TRUE(platform::IsStartAccessDenied(denied.error())) << denied.error();

  // Now executable but in no known format. The error must come back as it is, without the fallback
  // to /bin/sh that execvp would try.
  ASSERT_EQ(::chmod(plain.c_str(), 0755), 0);
  platform::ProcessLauncher garbage({plain});
  EXPECT_FALSE(garbage.Started());
  EXPECT_EQ(garbage.error(), platform::SystemError::Errno(ENOEXEC));
}

TEST_F(ProcessLauncherTest, BareNameIsNotLookedUpInPathUnlessAsked) {
  WriteScript(temp_.Join("pelora-fake-tool"), "exit 5\n");
  PathPrefix path(temp_.path());
  platform::ProcessLauncher plain({"pelora-fake-tool"});
  // The folder is first on PATH, so only the missing search_path option can make this fail.
  EXPECT_FALSE(plain.Started());
  platform::ProcessLauncher::Options options;
  options.search_path = true;
  platform::ProcessLauncher searched({"pelora-fake-tool"}, options);
  ASSERT_TRUE(searched.Started());
  EXPECT_EQ(searched.Wait(), 5);
}

TEST_F(ProcessLauncherTest, ChildStartsWithDefaultSignalsAndTheGivenFolder) {
  // The caller blocks SIGTERM, as the installer's threads may; the child must not inherit that.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  platform::ProcessLauncher::Options options;
  options.working_dir = temp_.path();
  // The shell signals itself. With SIGTERM still blocked it would sleep, reach exit 0 and give 0
  // instead of -1.
  platform::ProcessLauncher launcher(
      {"/bin/sh", "-c", "pwd > where.txt; kill -TERM $$; sleep 5; exit 0"}, options);
  // The mask is restored right after the start, before any check can leave the test.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(launcher.Started());
  EXPECT_EQ(launcher.Wait(), -1);  // ended by the signal
  EXPECT_EQ(ReadFile(temp_.Join("where.txt")), temp_.path() + "\n");
}

class ElevationTest : public TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(temp_.Join("bin").c_str(), 0755), 0);
    target_ = temp_.Join("target.sh");
    // Finds its folder through $0, so it needs no variable from the environment.
    WriteScript(target_, "printf '%s|' \"$@\" > \"$(dirname \"$0\")/ran.txt\"\n");
  }
  std::string target_;
};

TEST_F(ElevationTest, GrantedPromptStartsTheProgramWithItsArguments) {
  // Plays a granted prompt by simply becoming the program it was asked to run.
  WriteScript(temp_.Join("bin/pkexec"), "exec \"$@\"\n");
  PathPrefix path(temp_.Join("bin"));
  EXPECT_TRUE(platform::RunElevated(target_, {"-runasadmin", "a b"}, temp_.path()));
  ASSERT_TRUE(WaitForFile(temp_.Join("ran.txt")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ReadFile(temp_.Join("ran.txt")), "-runasadmin|a b|");
}

TEST_F(ElevationTest, DeclinedPromptOrMissingPkexecFails) {
  {
    // pkexec ends with 126 when the user dismisses the prompt and with 127 when authorization
    // fails.
    WriteScript(temp_.Join("bin/pkexec"), "exit 126\n");
    PathPrefix path(temp_.Join("bin"));
    EXPECT_FALSE(platform::RunElevated(target_, {}, temp_.path()));
  }
  {
    WriteScript(temp_.Join("bin/pkexec"), "exit 127\n");
    PathPrefix path(temp_.Join("bin"));
    EXPECT_FALSE(platform::RunElevated(target_, {}, temp_.path()));
  }
  std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", temp_.Join("empty").c_str(), 1);
  // PATH names a folder that does not exist, so no pkexec can be found.
  EXPECT_FALSE(platform::RunElevated(target_, {}, temp_.path()));
  ::setenv("PATH", old.c_str(), 1);
  EXPECT_FALSE(test_support::FileExists(temp_.Join("ran.txt")));
}

TEST_F(ElevationTest, HandOverGoesThroughStdinAndSuccessNeedsTheProgramsAnswer) {
  // Like pkexec: the environment is gone on the other side.
  WriteScript(temp_.Join("bin/pkexec"), "exec env -i PATH=/usr/bin:/bin \"$@\"\n");
  PathPrefix path(temp_.Join("bin"));
  // The empty entry and the one with a NUL inside would break the block's framing, so neither may
  // reach the other side.
  const std::vector<std::string> environment{"DISPLAY=:7", "PELORA_X=a b", "",
                                             std::string("NUL=\0x", 6)};
  struct Case {
    const char* program;  // after reading the hand-over
    bool started;
  };
  const Case cases[] = {
      {"printf 'ready\\n'; sleep 1", true},
      {"exit 1", false},  // no window: the copy ends with a failure
      {"exit 0", false},  // ended without the answer: not "started" either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string got = temp_.Join("got.bin");
    // cat returns only at the end of its input, so the sender has to close its side before the
    // program can answer.
    WriteScript(target_, "cat > '" + got + "'\n" + c.program + "\n");
    EXPECT_EQ(platform::RunElevatedWithHandoff(target_, {"-runasadmin"}, temp_.path(), environment),
              c.started);
    // Each entry ends in a NUL and one more closes the block: 11 + 13 + 1 = 25 bytes. The length
    // is given because the text holds NULs.
    EXPECT_EQ(ReadFile(got), std::string("DISPLAY=:7\0PELORA_X=a b\0\0", 25));
  }
  WriteScript(temp_.Join("bin/pkexec"), "exit 126\n");
  EXPECT_FALSE(platform::RunElevatedWithHandoff(target_, {}, temp_.path(), environment));
}

TEST(HandoffTest, TheElevatedSideTakesWhatItAcceptsAndAnswers) {
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ::unsetenv("HANDOFF_KEEP");
  ::unsetenv("HANDOFF_DROP");
  pid_t pid = ::fork();
  // The child plays the elevated side, with the socket as both stdin and stdout. It reports by
  // exit status and leaves through _exit, so it never runs the test framework's own ending.
  if (pid == 0) {
    ::dup2(sockets[1], 0);
    ::dup2(sockets[1], 1);
    const bool whole = platform::ReceiveHandoff(
        [](const std::string& name, const std::string&) { return name == "HANDOFF_KEEP"; });
    const char* keep = std::getenv("HANDOFF_KEEP");
    const bool right = whole && keep != nullptr && std::string(keep) == "x=y z" &&
                       std::getenv("HANDOFF_DROP") == nullptr;
    platform::SignalHandoffReady();
    ::_exit(right ? 0 : 1);
  }
  ::close(sockets[1]);
  // 15 + 19 + 1 = 35 bytes. The second value holds an "=" itself, so names must be cut at the
  // first one. The socket stays open, so the reader has to stop at the empty entry.
  const std::string block("HANDOFF_DROP=1\0HANDOFF_KEEP=x=y z\0\0", 35);
  ASSERT_EQ(::write(sockets[0], block.data(), block.size()), static_cast<ssize_t>(block.size()));
  char answer[16] = {};
  EXPECT_EQ(::read(sockets[0], answer, sizeof answer - 1), 6);
  EXPECT_STREQ(answer, "ready\n");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(sockets[0]);
}

TEST_F(ProcessLauncherTest, BrowserOpensWebAddressesOnly) {
  std::string log = temp_.Join("opened.txt");
  // Appends, so an address opened by mistake would show up as an extra line.
  WriteScript(temp_.Join("xdg-open"), "printf '%s\\n' \"$@\" >> '" + log + "'\n");
  PathPrefix path(temp_.path());
  EXPECT_FALSE(platform::OpenInBrowser("file:///etc/passwd"));
  EXPECT_FALSE(platform::OpenInBrowser("javascript:alert(1)"));
  // A leading dash could be read as an option by the program that is started.
  EXPECT_FALSE(platform::OpenInBrowser("-https://x"));
  EXPECT_FALSE(platform::OpenInBrowser("https://"));
  // The scheme matches in any case, and the address with its space is passed on as one unchanged
  // argument.
  EXPECT_TRUE(platform::OpenInBrowser("HTTPS://example.test/p kg.exe"));
  ASSERT_TRUE(WaitForFile(log));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ReadFile(log), "HTTPS://example.test/p kg.exe\n");
}

TEST(SignalWatcherTest, DeliversSignalsOnItsThreadAndRestoresTheFormerAction) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before;
  // Ignoring SIGTERM first gives the watcher a recognizable action to restore, and a signal it
  // misses cannot end the test run.
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &before), 0);
  // Written on the watcher's thread and read here, hence atomic.
  std::atomic<int> received{0};
  {
    platform::SignalWatcher watcher([&](int signal) { received = signal; });
    ASSERT_TRUE(watcher.active());
    ::raise(SIGTERM);
    for (int i = 0; i < 200 && received == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(received, SIGTERM);
    platform::SignalWatcher second([](int) {});
    EXPECT_FALSE(second.active());  // one at a time
  }
  // Read after the watcher's scope has ended, without changing the action; the process's own one
  // is put back last.
  struct sigaction after;
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ::sigaction(SIGTERM, &before, nullptr);
}

}  // namespace
