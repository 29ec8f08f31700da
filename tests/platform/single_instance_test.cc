/*
 * Tests that the first holder of a name shuts out later ones through a lock file, and that a
 * refused instance can ask the holder to come forward. Several objects in one process play the
 * part of separate programs, and the lock lasts as long as the object holding it, so scope and
 * declaration order drive each test. The fixture points the runtime folder at its temp folder,
 * which keeps these locks apart from those in the user's own.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

constexpr char kName[] = "A4C7484D93AE4827A1E67054EA7109FA";

class SingleInstanceTest : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_old_ = old != nullptr;
    // Copied because the setenv below may invalidate the text getenv returned.
    if (had_old_) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_old_) {
      ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  // Tells a variable that was unset from one set to empty text, so TearDown restores either state
  // exactly.
  bool had_old_ = false;
  std::string old_;
};

TEST_F(SingleInstanceTest, SecondIsRefusedAndAsksTheFirstToComeForward) {
  std::atomic<int> activations{0};
  platform::SingleInstance first(kName);
  first.SetActivateHandler([&] { ++activations; });
  ASSERT_TRUE(first.IsFirstInstance());
  EXPECT_TRUE(test_support::FileExists(temp_.Join(std::string(kName) + ".lock")));

  platform::SingleInstance second(kName);
  EXPECT_FALSE(second.IsFirstInstance());
  EXPECT_TRUE(second.AskFirstToComeForward());
  EXPECT_TRUE(second.AskFirstToComeForward());
  // Read at once, without waiting, so the test also requires that a request returns only after the
  // handler has run: two requests, count 2.
  EXPECT_EQ(activations.load(), 2);

  platform::SingleInstance other("another-name");
  EXPECT_TRUE(other.IsFirstInstance());
}

TEST_F(SingleInstanceTest, StopListeningWaitsForARunningHandlerAndKeepsTheLock) {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  platform::SingleInstance first(kName);
  first.SetActivateHandler([&] {
    entered = true;
    // Keeps the handler busy while StopListening is called. If that call returned without waiting,
    // finished would still be false at the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    finished = true;
  });
  ASSERT_TRUE(first.IsFirstInstance());
  // Asking waits for the handler, so it needs its own thread to leave this one free to call
  // StopListening.
  std::thread asker([] { platform::SingleInstance(kName).AskFirstToComeForward(); });
  while (!entered) std::this_thread::yield();
  first.StopListening();  // what the handler posts to may go after this
  EXPECT_TRUE(finished);
  asker.join();
  first.StopListening();  // a second call is harmless
  platform::SingleInstance second(kName);
  EXPECT_FALSE(second.IsFirstInstance());
  EXPECT_FALSE(second.AskFirstToComeForward());  // nobody listens any more
}

TEST_F(SingleInstanceTest, LockIsReleasedWithTheFirstInstance) {
  {
    platform::SingleInstance first(kName);
    ASSERT_TRUE(first.IsFirstInstance());
  }
  platform::SingleInstance next(kName);
  EXPECT_TRUE(next.IsFirstInstance());
  platform::SingleInstance late(kName);
  EXPECT_FALSE(late.IsFirstInstance());
  EXPECT_TRUE(late.AskFirstToComeForward());  // nobody set a handler: still answered
}

TEST_F(SingleInstanceTest, NobodyAnswersWithoutAFirstInstance) {
  // This object holds the name itself, but it does not count as someone to ask.
  platform::SingleInstance lonely(kName);
  EXPECT_FALSE(lonely.AskFirstToComeForward());
}

TEST_F(SingleInstanceTest, PrivateFolderWhenNoRuntimeFolderIsSet) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", temp_.path().c_str(), 1);
  std::string folder = platform::SingleInstance::RuntimeFolder();
  ::unsetenv("TMPDIR");
  // The user id keeps accounts sharing one temp folder apart: user 1000 gets pelora-1000.
  ASSERT_EQ(folder, temp_.Join("pelora-" + std::to_string(::getuid())));
  struct stat info;
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder others may enter is not used.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ::setenv("TMPDIR", temp_.path().c_str(), 1);
  // The folder made by the first call still exists, now with mode 0755. The answer is empty text,
  // not a folder with its mode quietly put right.
  EXPECT_EQ(platform::SingleInstance::RuntimeFolder(), "");
  ::unsetenv("TMPDIR");
}

}  // namespace
