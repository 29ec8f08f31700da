// The facade's refusals and its life cycle around a run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "engine/quern.h"
#include "tests/engine/download_helpers.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quern;
using engine_test::Reports;
using engine_test::WaitResult;
using test_support::FileExists;

// Drives one Quern object through refused calls, a probe that fails and a run stopped at once, and
// checks what the future, the functor and GetState report afterwards. Each test makes its own
// Quern and keeps its files under temp_. The state is expected to be 1 as soon as Start returns
// and 0 again once the result has been delivered.
class FacadeTest : public test_support::TempDirTest {};

TEST_F(FacadeTest, RefusalsArriveThroughFutureAndFunctorOnAnotherThread) {
  Quern quern;
  EXPECT_FALSE(quern.GetFuture().valid());
  quern.Stop();  // nothing to stop
  quern.Pause();
  EXPECT_EQ(quern.GetState(), 0);

  struct Case {
    std::string url, target;
    Result expected;
  };
  const Case cases[] = {{"", temp_.Join("a"), INVALID_URL},
                        {"https://127.0.0.1:1/a", "", INVALID_TARGET_FILE_PATH}};
  // Both refusals use the same Quern, so the second pass also shows that a refused Start leaves
  // the object usable.
  for (const Case& c : cases) {
    std::atomic<int> calls{0};
    std::atomic<bool> other_thread{false};
    const auto caller = std::this_thread::get_id();
    auto future = quern.Start(
        c.url, c.target,
        [&](Result r) {
          EXPECT_EQ(r, c.expected);
          other_thread = std::this_thread::get_id() != caller;
          ++calls;
        },
        nullptr, nullptr);
    EXPECT_EQ(WaitResult(future), c.expected);
    // Read without further waiting once the future has resolved, so the functor must have finished
    // before the future becomes ready.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(other_thread.load());
    EXPECT_EQ(quern.GetState(), 0);
    // A refused Start keeps no future in the object, whereas a run that began and failed does, as
    // FailedProbeLeavesTheFacadeReady shows.
    EXPECT_FALSE(quern.GetFuture().valid());
  }
}

TEST_F(FacadeTest, SettersCheckTheirValues) {
  Quern quern;
  // 100 is the highest count accepted, and a negative count is not refused.
  EXPECT_EQ(quern.SetThreadNum(101), INVALID_THREAD_NUM);
  EXPECT_EQ(quern.SetThreadNum(100), SUCCESSED);
  EXPECT_EQ(quern.SetThreadNum(-5), SUCCESSED);
  EXPECT_EQ(quern.SetSlicePolicy(3, 1), INVALID_SLICE_POLICY);
  EXPECT_EQ(quern.SetSlicePolicy(1, 0), INVALID_SLICE_POLICY);
  EXPECT_EQ(quern.SetSlicePolicy(2, 10001), INVALID_SLICE_POLICY);
  EXPECT_EQ(quern.SetSlicePolicy(2, 4), SUCCESSED);
  EXPECT_EQ(quern.SetFetchFileInfoRetryTimes(-1), INVALID_FETCH_FILE_INFO_RETRY_TIMES);
  EXPECT_EQ(quern.SetNetworkConnTimeout(0), INVALID_NETWORK_CONN_TIMEOUT);
}

TEST_F(FacadeTest, FailedProbeLeavesTheFacadeReady) {
  Quern quern;
  // Without retries the first refused connection settles the run.
  ASSERT_EQ(quern.SetFetchFileInfoRetryTimes(0), SUCCESSED);
  Reports reports;
  // Port 1 on loopback: nothing listens, the connection is refused at once.
  EXPECT_EQ(WaitResult(quern.Start("https://127.0.0.1:1/a", temp_.Join("a"), reports.OnResult(),
                                   nullptr, nullptr)),
            FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(quern.GetState(), 0);
  EXPECT_EQ(WaitResult(quern.GetFuture()), FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(reports.results(), std::vector<Result>{FETCH_FILE_INFO_FAILED});
  // The same object must take a new URL and target after a failure, with no reset in between.
  EXPECT_EQ(
      WaitResult(quern.Start("https://127.0.0.1:1/b", temp_.Join("b"), nullptr, nullptr, nullptr)),
      FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(quern.GetTargetFilePath(), temp_.Join("b"));
}

TEST_F(FacadeTest, StopRightAfterStartIsNotLost) {
  test_support::TempDir www;
  ASSERT_TRUE(test_support::WriteRandomFile(www.Join("f.bin"), 4 << 20, 5));
  test_support::NginxServer::Options o;
  o.root = www.path();
  test_support::NginxServer nginx(o);
  ASSERT_TRUE(nginx.Start());
  Quern quern;
  const std::string target = temp_.Join("f.bin");
  auto future = quern.Start(nginx.HttpsUrl("/f.bin"), target, nullptr, nullptr, nullptr);
  // Stop follows with no wait, so the cancellation must hold even if the transfer has not begun.
  EXPECT_EQ(quern.GetState(), 1);
  quern.Stop();
  EXPECT_EQ(WaitResult(future), CANCELED);
  EXPECT_FALSE(FileExists(target));
  EXPECT_FALSE(FileExists(target + ".quern"));
}

}  // namespace
