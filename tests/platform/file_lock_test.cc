#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::FileLock;

// Two holders in one process stand for two programs: each open of the lock
// file is a holder of its own on both systems.
TEST(FileLockTest, OneHolderAtATimeAndTheFileGoesWithTheLast) {
  test_support::TempDir temp;
  const std::string path = temp.Join("target.lock");
  int error = 0;
  FileLock first;
  ASSERT_EQ(first.TryTake(path, &error), FileLock::Outcome::kTaken) << error;
  EXPECT_TRUE(first.held());
  FileLock second;
  EXPECT_EQ(second.TryTake(path, &error), FileLock::Outcome::kHeldElsewhere);
  EXPECT_FALSE(second.held());

  // Moved, the lock is still held; let go, the next holder takes it.
  FileLock moved = std::move(first);
  EXPECT_FALSE(first.held());
  EXPECT_EQ(second.TryTake(path, &error), FileLock::Outcome::kHeldElsewhere);
  moved.Release();
  EXPECT_FALSE(platform::NameExists(path));
  EXPECT_EQ(second.TryTake(path, &error), FileLock::Outcome::kTaken) << error;
  EXPECT_TRUE(platform::NameExists(path));
  second.Release();
  EXPECT_FALSE(platform::NameExists(path));

  FileLock nowhere;
  EXPECT_EQ(nowhere.TryTake(temp.Join("missing/target.lock"), &error), FileLock::Outcome::kFailed);
  EXPECT_NE(error, 0);
}

}  // namespace
