// Crash safety at scale: one download killed with SIGKILL at twenty random
// moments in a row, each time rerun. Whatever moment a kill hits, the index
// left behind claims only bytes that are in the temporary file, every rerun
// resumes, and the last run completes the file byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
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
constexpr int kKills = 20;

class KillLoopTest : public test_support::TempDirTest {
 protected:
  // The index, when there is one, reads back, tiles the file and counts
  // only bytes that are already in the temporary file.
  void ExpectIndexTrue(const std::string& source) const {
    if (!FileExists(target_ + ".efdindex")) return;
    quern::IndexRecord record;
    ASSERT_EQ(quern::IndexFile::Read(target_ + ".efdindex", &record, nullptr), quern::SUCCESSED);
    ASSERT_EQ(record.file_size, static_cast<int64_t>(kSize));
    ASSERT_TRUE(quern::IndexFile::SlicesCoverFile(record.slices, record.file_size));
    const std::string partial = ReadFile(target_ + ".quern");
    ASSERT_EQ(partial.size(), kSize);
    for (const quern::IndexSlice& slice : record.slices) {
      EXPECT_TRUE(
          partial.compare(slice.begin, slice.capacity, source, slice.begin, slice.capacity) == 0)
          << "slice " << slice.index << " claims bytes the file does not hold";
    }
  }

  std::string target_ = temp_.Join("f.bin");
};

TEST_F(KillLoopTest, TwentyKillsAtRandomMomentsThenTheFileEndsWhole) {
  test_support::TempDir www;
  ASSERT_TRUE(engine_test::WriteRandom(www.Join("f.bin"), kSize));
  const std::string source = ReadFile(www.Join("f.bin"));
  test_support::NginxServer::Options o;
  o.root = www.path();
  o.limit_rate = 128 << 10;  // four connections: under 10 MiB in twenty short runs
  test_support::NginxServer nginx(o);
  ASSERT_TRUE(nginx.Start());

  const std::vector<std::string> args = {
      PELORA_DOWNLOAD_CHILD, nginx.HttpsUrl("/f.bin"), target_, "4", "4", "150"};
  // Different moments on every run; the seed shows in a failure's trace.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(0, 600);
  SCOPED_TRACE("seed " + std::to_string(seed));

  uint64_t sent_before = nginx.BytesSent();
  int resumed = 0;
  for (int run = 0; run < kKills; ++run) {
    // Every fourth run is killed counting from its start-up (possibly in the
    // probe), the others counting from the first transfer: start-up time
    // varies too much (sanitizers, load) for the transfer to be reached otherwise.
    const bool from_spawn = run % 4 == 0;
    const int after_ms = moment_ms(random) / (from_spawn ? 2 : 1);
    SCOPED_TRACE("run " + std::to_string(run) + ", killed " + std::to_string(after_ms) +
                 (from_spawn ? " ms after its start-up" : " ms after its transfer began"));
    const std::string log_path = temp_.Join("run" + std::to_string(run) + ".log");
    const pid_t pid = engine_test::SpawnChild(args, log_path);
    ASSERT_GT(pid, 0);
    if (!from_spawn) {
      EXPECT_TRUE(engine_test::WaitFor([&] {
        return ReadFile(log_path).find("[quern] Start downloading.") != std::string::npos;
      }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status))
        << "the download ended before its kill: " << ReadFile(log_path);
    if (ReadFile(log_path).find("[quern] Load exist slice success.") != std::string::npos) {
      ++resumed;
    }
    ExpectIndexTrue(source);
    const uint64_t sent = nginx.BytesSent();
    EXPECT_LT(sent - sent_before, kSize);
    sent_before = sent;
  }
  // Runs killed before their transfer began may leave nothing to resume.
  EXPECT_GE(resumed, kKills / 2);

  const std::string log_path = temp_.Join("last.log");
  const pid_t pid = engine_test::SpawnChild(args, log_path);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(log_path);
  EXPECT_NE(ReadFile(log_path).find("[quern] Load exist slice success."), std::string::npos)
      << ReadFile(log_path);
  EXPECT_TRUE(engine_test::SameFile(target_, www.Join("f.bin")));
  EXPECT_FALSE(FileExists(target_ + ".quern"));
  EXPECT_FALSE(FileExists(target_ + ".efdindex"));
  // The completing run fetched only what the killed ones had not kept.
  EXPECT_LT(nginx.BytesSent() - sent_before, kSize);
  EXPECT_LT(nginx.BytesSent(), 2 * kSize);
}

}  // namespace
