// A download killed with SIGKILL at different moments: every next run
// resumes from the index, and the end result is byte-identical.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/index_file.h"
#include "tests/engine/download_helpers.h"
#include "tests/engine/spawn_child.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using test_support::FileExists;
using test_support::ReadFile;

constexpr uint64_t kSize = 12ull << 20;

// The exit status of a child that ended on its own, or -1.
int WaitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class KillTest : public test_support::TempDirTest {};

TEST_F(KillTest, EveryRunAfterASigkillResumesAndTheFileEndsWhole) {
  test_support::TempDir www;
  ASSERT_TRUE(engine_test::WriteRandom(www.Join("f.bin"), kSize));
  test_support::NginxServer::Options o;
  o.root = www.path();
  o.limit_rate = 1 << 20;  // 4 connections: about 3 s for the whole file
  test_support::NginxServer nginx(o);
  ASSERT_TRUE(nginx.Start());

  const std::string target = temp_.Join("f.bin");
  const std::vector<std::string> args = {
      PELORA_DOWNLOAD_CHILD, nginx.HttpsUrl("/f.bin"), target, "4", "4", "150"};
  // Milliseconds after the transfer began (the first run: after its first
  // index write): before, around and after the index writes of a run.
  const int kill_after_ms[] = {100, 80, 250, 700};
  for (size_t run = 0; run < std::size(kill_after_ms); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string log_path = temp_.Join("run" + std::to_string(run) + ".log");
    const pid_t pid = engine_test::SpawnChild(args, log_path);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(engine_test::WaitFor([&] {
      return ReadFile(log_path).find("[quern] Start downloading.") != std::string::npos &&
             (run > 0 || FileExists(target + ".efdindex"));
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms[run]));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << ReadFile(log_path);
    if (run > 0) {
      EXPECT_NE(ReadFile(log_path).find("[quern] Load exist slice success."), std::string::npos)
          << ReadFile(log_path);
    }
    // Whatever moment the kill hit, the index left behind is whole.
    if (FileExists(target + ".efdindex")) {
      quern::IndexRecord record;
      EXPECT_EQ(quern::IndexFile::Read(target + ".efdindex", &record, nullptr), quern::SUCCESSED);
    }
  }
  const std::string log_path = temp_.Join("last.log");
  const pid_t pid = engine_test::SpawnChild(args, log_path);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitChild(pid), 0) << ReadFile(log_path);
  EXPECT_NE(ReadFile(log_path).find("[quern] Load exist slice success."), std::string::npos);
  EXPECT_TRUE(engine_test::SameFile(target, www.Join("f.bin")));
  EXPECT_FALSE(FileExists(target + ".quern"));
  EXPECT_FALSE(FileExists(target + ".efdindex"));
  // Five runs, four of them killed: resuming kept the total well below two copies.
  EXPECT_LT(nginx.BytesSent(), 2 * kSize);
}

}  // namespace
