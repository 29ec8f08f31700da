// How the memory cache and the speed limit are split among slices.
#include "engine/shares.h"

#include <gtest/gtest.h>

namespace {

using quern::CacheShare;
using quern::SliceShares;
using quern::SpeedShare;

TEST(SliceSharesTest, CountsEverySliceThePassWillRun) {
  struct Case {
    int thread_num, running, idle, started, shares;
  };
  const Case cases[] = {
      {4, 0, 99, 0, 4},  // four transfers ended together: the first restart gets a quarter
      {4, 0, 99, 3, 4},  // ... and so does the last
      {4, 3, 99, 0, 4},  // one ended, three still run
      {4, 0, 2, 0, 2},   // the last two slices share between them
      {4, 1, 1, 0, 2},  {4, 0, 0, 0, 1},  // a failed slice restarted alone
      {4, 2, 0, 0, 3},                    // a failed slice restarted beside two running ones
      {1, 0, 50, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SliceShares(c.thread_num, c.running, c.idle, c.started), c.shares)
        << c.thread_num << " threads, " << c.running << " running, " << c.idle << " idle, "
        << c.started << " started";
  }
}

TEST(CacheShareTest, StaysWithinWhatIsLeftAndDropsTinyShares) {
  constexpr int64_t kMiB = 1 << 20;
  constexpr int64_t kMin = 256 * 1024;
  EXPECT_EQ(CacheShare(4 * kMiB, 4, 0, kMin), kMiB);
  EXPECT_EQ(CacheShare(4 * kMiB, 4, 3 * kMiB, kMin), kMiB);
  // Earlier slices took larger shares: only what is left is handed out.
  EXPECT_EQ(CacheShare(4 * kMiB, 4, 3 * kMiB + kMiB / 2, kMin), kMiB / 2);
  EXPECT_EQ(CacheShare(4 * kMiB, 4, 4 * kMiB - kMin + 1, kMin), 0);
  EXPECT_EQ(CacheShare(4 * kMiB, 1, 0, kMin), 4 * kMiB);
  EXPECT_EQ(CacheShare(kMiB, 8, 0, kMin), 0);  // an eighth of 1 MiB is too small
  EXPECT_EQ(CacheShare(kMiB, 0, 0, kMin), kMiB);
}

// Each transfer gets a fixed part of the limit, so restarts and splits
// never add up to more; a limit below the connection count must not round
// down to 0, which libcurl reads as unlimited.
TEST(SpeedShareTest, NeverUnlimitedAndNeverAboveTheLimitTogether) {
  EXPECT_EQ(SpeedShare(-1, 4), -1);
  EXPECT_EQ(SpeedShare(4 << 20, 4), 1 << 20);
  EXPECT_EQ(SpeedShare(4 << 20, 1), 4 << 20);
  EXPECT_EQ(SpeedShare(3, 4), 1);
  EXPECT_EQ(SpeedShare(100, 0), 100);
  EXPECT_LE(4 * SpeedShare(1000003, 4), 1000003);
}

}  // namespace
