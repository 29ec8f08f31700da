/*
 * Checks the small pieces the engine's parts share: result names, option defaults, the stop check,
 * the event and the log line. Options carries its own stop event, which starts out set, and may
 * point to a second one owned by the user; StopRequested answers for both. The log tests run
 * OutputLog while stderr is captured and compare that text with what the functor received, since
 * the two outputs must agree.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/event.h"
#include "engine/options.h"
#include "engine/output_log.h"
#include "engine/result.h"
#include "tests/support/stderr_capture.h"

namespace {

using namespace quern;

TEST(ResultTest, EveryValueNamesItsEnumerator) {
  // The set drops duplicates, so 35 entries for the values 0 to 34 mean that no two share a name.
  // Two unnamed values would both read UNKNOWN_RESULT and lower the count.
  std::set<std::string> names;
  for (int value = 0; value <= 34; ++value)
    names.insert(GetResultString(static_cast<Result>(value)));
  EXPECT_EQ(names.size(), 35u);
  EXPECT_STREQ(GetResultString(SUCCESSED), "SUCCESSED");
  EXPECT_STREQ(GetResultString(static_cast<Result>(12)), "CANCELED");
  EXPECT_STREQ(GetResultString(static_cast<Result>(20)), "CREATE_TARGET_FILE_FAILED");
  EXPECT_STREQ(GetResultString(static_cast<Result>(31)), "FETCH_FILE_INFO_FAILED");
  EXPECT_STREQ(GetResultString(static_cast<Result>(32)), "REDIRECT_URL_DIFFERENT");
  EXPECT_STREQ(GetResultString(static_cast<Result>(33)), "REMOTE_FILE_CHANGED");
  EXPECT_STREQ(GetResultString(static_cast<Result>(34)), "DISK_FULL");
  // The values just outside either end must give the fallback name.
  EXPECT_STREQ(GetResultString(static_cast<Result>(35)), "UNKNOWN_RESULT");
  EXPECT_STREQ(GetResultString(static_cast<Result>(-1)), "UNKNOWN_RESULT");
}

TEST(OptionsTest, DefaultsAreTheDocumentedOnes) {
  Options o;
  EXPECT_TRUE(o.check_redirect_url);
  EXPECT_FALSE(o.use_content_md5);
  EXPECT_TRUE(o.fetch_file_info_use_head);
  EXPECT_EQ(o.thread_num, 1);
  // 20 MiB: 20 * 1024 * 1024.
  EXPECT_EQ(o.disk_cache_size, 20971520);
  EXPECT_EQ(o.max_download_speed, -1);
  EXPECT_EQ(o.low_speed_limit, 1024);  // a stalled peer never holds a run forever
  EXPECT_EQ(o.low_speed_time, 30);
  EXPECT_EQ(o.tmp_file_expired_time, -1);
  EXPECT_EQ(o.fetch_file_info_retry_times, 1);
  EXPECT_EQ(o.network_conn_timeout, 3000);
  EXPECT_EQ(o.slice_max_failed_times, 3);
  EXPECT_EQ(o.slice_policy, 0);
  EXPECT_EQ(o.slice_policy_value, 0);
  EXPECT_EQ(o.hash_verify_policy, ALWAYS);
  EXPECT_EQ(o.hash_type, MD5);
  EXPECT_TRUE(o.hash_value.empty());
  EXPECT_FALSE(o.result_functor || o.progress_functor || o.speed_functor || o.verbose_functor);
  EXPECT_TRUE(o.stop_event.IsSet());  // no run is active
  EXPECT_EQ(o.user_stop_event, nullptr);
  EXPECT_TRUE(o.url.empty() && o.target_file_path.empty() && o.request_headers.empty());
  EXPECT_FALSE(o.entry_handler);
}

TEST(OptionsTest, StopRequestedByEitherEvent) {
  Options o;
  // The event of fresh options is set, so without this reset StopRequested would be true before
  // anything asked for a stop.
  o.stop_event.Reset();
  EXPECT_FALSE(StopRequested(o));
  Event user;
  o.user_stop_event = &user;
  EXPECT_FALSE(StopRequested(o));
  user.Set();
  EXPECT_TRUE(StopRequested(o));
  // Cleared so that the last expectation rests on stop_event alone.
  user.Reset();
  o.stop_event.Set();
  EXPECT_TRUE(StopRequested(o));
}

TEST(EventTest, WaitReturnsTheFlag) {
  Event event;
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(0));
  EXPECT_FALSE(event.Wait(20));
  // One Set satisfies all three waits that follow: a wait does not consume the flag, only Reset
  // clears it. A negative timeout on a set event also returns true.
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(-5));
  EXPECT_TRUE(event.Wait(1000));
  event.Reset();
  EXPECT_FALSE(event.IsSet());
}

TEST(EventTest, SetFromAnotherThreadEndsAWait) {
  Event event;
  std::thread setter([&event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event.Set();
  });
  // Far longer than the setter needs: the wait ends by the set, not the time.
  EXPECT_TRUE(event.Wait(60000));
  // The thread uses the local event by reference and must end before it; destroying a thread that
  // is still joinable would also terminate the process.
  setter.join();
}

TEST(OutputLogTest, LongLinesArriveWholeAtBothOutputs) {
  // The lengths lie on both sides of 1024 bytes. The format adds 11 characters, so a body of 1023
  // already makes a line of 1034, and one of 5000 a line of 5011.
  for (size_t length : {size_t{10}, size_t{1023}, size_t{1024}, size_t{5000}}) {
    const std::string body(length, 'x');
    std::vector<std::string> lines;
    const std::string err = test_support::CaptureStderr([&] {
      OutputLog([&lines](const std::string& line) { lines.push_back(line); }, "[quern] %s|%d\n",
                body.c_str(), 7);
    });
    const std::string expected = "[quern] " + body + "|7\n";
    // Fatal, because the next check reads lines[0].
    ASSERT_EQ(lines.size(), 1u) << length;
    EXPECT_EQ(lines[0], expected) << length;
    EXPECT_EQ(err, expected) << length;
  }
}

TEST(OutputLogTest, WithoutFunctorTheDebugOutputStillGetsTheLine) {
  const std::string err =
      test_support::CaptureStderr([] { OutputLog(nullptr, "[quern] URL: %s.\n", "u"); });
  EXPECT_EQ(err, "[quern] URL: u.\n");
}

TEST(OutputLogTest, NullFormatWritesNothingAndAThrowingFunctorIsContained) {
  bool called = false;
  const char* no_format = nullptr;
  const std::string err = test_support::CaptureStderr([&] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    OutputLog([&called](const std::string&) { called = true; }, no_format);
#pragma GCC diagnostic pop
    // Throws an int, which a handler for std::exception would not catch. The line must still reach
    // stderr, and it is the only text there because the null format wrote nothing.
    OutputLog([](const std::string&) -> void { throw 1; }, "[quern] x\n");
  });
  EXPECT_FALSE(called);
  EXPECT_EQ(err, "[quern] x\n");
}

}  // namespace
