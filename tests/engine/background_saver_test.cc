// The periodic index save that runs beside the transfers.
#include "engine/background_saver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using quern::BackgroundSaver;
using namespace std::chrono_literals;

class BackgroundSaverTest : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    const std::string path = temp_.Join("data");
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd_ = -1;
};

TEST_F(BackgroundSaverTest, OneSaveAtATimeAndDrainWaitsForIt) {
  BackgroundSaver saver(fd_);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  ASSERT_TRUE(saver.Post([&] {
    entered.set_value();
    released.wait();
    ++runs;
  }));
  entered.get_future().wait();
  // While the first save runs, later ones are refused rather than queued up.
  EXPECT_FALSE(saver.Post([&] { ++runs; }));

  auto drained = std::async(std::launch::async, [&] { saver.Drain(); });
  EXPECT_EQ(drained.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  drained.get();
  EXPECT_EQ(runs.load(), 1);

  // Once it is done, the next one is accepted and runs.
  ASSERT_TRUE(saver.Post([&] { ++runs; }));
  saver.Drain();
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(BackgroundSaverTest, DestructionFinishesAQueuedSave) {
  std::atomic<bool> ran{false};
  {
    BackgroundSaver saver(fd_);
    ASSERT_TRUE(saver.Post([&] { ran = true; }));
  }
  EXPECT_TRUE(ran.load());
}

TEST_F(BackgroundSaverTest, NoSaveWhenTheSyncFails) {
  // A descriptor that cannot be synced: the index must not be written.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::atomic<bool> ran{false};
  {
    BackgroundSaver saver(pipe_fds[0]);
    ASSERT_TRUE(saver.Post([&] { ran = true; }));
    saver.Drain();
  }
  EXPECT_FALSE(ran.load());
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
