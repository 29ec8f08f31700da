// The judge of a finished try: one row per way a try can end.
#include "engine/try_judge.h"

#include <gtest/gtest.h>

namespace {

using namespace quern;
using Failures = Verdict::Failures;

// Base for the rows whose reply was accepted: the other fields keep their TryOutcome defaults, so
// a row states just what sets it apart.
TryOutcome Accepted(CURLcode code = CURLE_OK) {
  TryOutcome o;
  o.code = code;
  o.reply_accepted = true;
  return o;
}

TEST(TryJudgeTest, EveryEndHasItsNextState) {
  struct Row {
    const char* name;
    TryOutcome outcome;
    SliceStatus status;
    Failures failures;
    // These four are filled by position and default to false, so a row that stops early expects
    // the rest to be false. A row ending in "false, false, true" after its failures value expects
    // busy; short_end needs a fourth value.
    bool pause = false, reprobe = false, busy = false, short_end = false;
  };
  // Changes its own copy of the outcome and returns it, so a row can be built as one expression
  // inside the initializer list.
  auto with = [](TryOutcome o, auto change) {
    change(o);
    return o;
  };
  const Row rows[] = {
      {"every byte, clean", with(Accepted(), [](TryOutcome& o) { o.completed = true; }), DOWNLOADED,
       Failures::kKeep},
      {"a stream of unknown size ended cleanly",
       with(Accepted(), [](TryOutcome& o) { o.size_unknown = true; }), DOWNLOADED, Failures::kKeep},
      {"a stream of unknown size cut by a reset",
       with(Accepted(CURLE_RECV_ERROR),
            [](TryOutcome& o) {
              // The error code separates this row from the clean stream of unknown size above:
              // with no size to compare against, the bytes so far cannot count as the whole file.
              o.size_unknown = true;
              o.restarts_from_begin = true;
            }),
       DOWNLOAD_FAILED, Failures::kCount, true},
      {"every byte, then an error",
       with(Accepted(CURLE_RECV_ERROR), [](TryOutcome& o) { o.completed = true; }), DOWNLOADED,
       Failures::kKeep},
      {"chunked framing broke: its bytes were dropped",
       with(Accepted(CURLE_RECV_ERROR), [](TryOutcome& o) { o.distrusted = true; }),
       DOWNLOAD_FAILED, Failures::kCount},
      {"a stream of unknown size that lost its TLS close",
       with(Accepted(),
            [](TryOutcome& o) {
              // The code is CURLE_OK here, as for a clean end, yet the row expects a counted
              // failure and a pause: nothing but the close could have shown that the stream was
              // whole.
              o.size_unknown = true;
              o.restarts_from_begin = true;
              o.cut_without_close = true;
            }),
       DOWNLOAD_FAILED, Failures::kCount, true},
      {"every byte of a known size, then no TLS close",
       with(Accepted(),
            [](TryOutcome& o) {
              // The same missing close does no harm once completed is set: a known size was
              // reached, so the result stays DOWNLOADED.
              o.completed = true;
              o.cut_without_close = true;
            }),
       DOWNLOADED, Failures::kKeep},
      {"short and clean, with progress",
       with(Accepted(), [](TryOutcome& o) { o.progressed = true; }), IDLE, Failures::kForgive,
       false, false, false, true},
      {"short and clean, no progress", Accepted(), DOWNLOAD_FAILED, Failures::kCount, false, false,
       false, true},
      {"short, as a stream that starts over, with progress",
       with(Accepted(),
            [](TryOutcome& o) {
              // Status and failures are judged apart. Progress still forgives the earlier
              // failures, but a stream that starts over gets DOWNLOAD_FAILED where the resumable
              // short end above gets IDLE.
              o.progressed = true;
              o.restarts_from_begin = true;
            }),
       DOWNLOAD_FAILED, Failures::kForgive, false, false, false, true},
      {"reset part-way, with progress",
       with(Accepted(CURLE_RECV_ERROR), [](TryOutcome& o) { o.progressed = true; }), IDLE,
       Failures::kForgive},
      {"connection refused", TryOutcome{.code = CURLE_COULDNT_CONNECT}, DOWNLOAD_FAILED,
       Failures::kCount, true},
      {"stalled before the first byte", TryOutcome{.code = CURLE_OPERATION_TIMEDOUT},
       DOWNLOAD_FAILED, Failures::kCount, true},
      {"stalled with progress, budget left",
       with(Accepted(CURLE_OPERATION_TIMEDOUT), [](TryOutcome& o) { o.progressed = true; }), IDLE,
       Failures::kForgive},
      {"stalled with progress, budget spent",
       with(Accepted(CURLE_OPERATION_TIMEDOUT),
            [](TryOutcome& o) {
              // Differs from the row before in stall_budget_spent alone, which turns IDLE with
              // kForgive into DOWNLOAD_FAILED with kExhaust in spite of the progress.
              o.progressed = true;
              o.stall_budget_spent = true;
            }),
       DOWNLOAD_FAILED, Failures::kExhaust},
      {"a refused reply (wrong encoding)",
       TryOutcome{.code = CURLE_WRITE_ERROR, .refused_status = 206}, DOWNLOAD_FAILED,
       Failures::kCount},
      {"a 502 from a proxy", TryOutcome{.code = CURLE_WRITE_ERROR, .refused_status = 502},
       DOWNLOAD_FAILED, Failures::kCount, true},
      {"an expired signed address",
       TryOutcome{.code = CURLE_WRITE_ERROR, .refused_status = 403, .address_expired = true}, IDLE,
       Failures::kKeep, false, true},
      {"busy with connections to spare",
       TryOutcome{.code = CURLE_WRITE_ERROR, .refused_status = 503}, IDLE, Failures::kKeep, false,
       false, true},
      {"busy at the last connection",
       TryOutcome{.code = CURLE_WRITE_ERROR, .refused_status = 429, .busy_counts = true},
       DOWNLOAD_FAILED, Failures::kCount, false, false, true},
  };
  for (const Row& row : rows) {
    // Failures below name the row, and EXPECT rather than ASSERT lets the remaining fields and
    // rows be checked after a mismatch.
    SCOPED_TRACE(row.name);
    const Verdict v = JudgeTry(row.outcome);
    EXPECT_EQ(v.status, row.status);
    EXPECT_EQ(v.failures, row.failures);
    EXPECT_EQ(v.pause, row.pause);
    EXPECT_EQ(v.reprobe, row.reprobe);
    EXPECT_EQ(v.busy, row.busy);
    EXPECT_EQ(v.short_end, row.short_end);
  }
}

// The second argument tells replies delimited by chunked framing (true) from those with a length
// (false). A receive error or a partial file casts doubt on the bytes in the first case only.
TEST(TryJudgeTest, OnlyBrokenFramingDistrustsTheBytes) {
  EXPECT_TRUE(DistrustsBytes(CURLE_RECV_ERROR, true));
  EXPECT_TRUE(DistrustsBytes(CURLE_PARTIAL_FILE, true));
  // A decoding error makes the bytes doubtful even without chunked framing.
  EXPECT_TRUE(DistrustsBytes(CURLE_BAD_CONTENT_ENCODING, false));
  // A reset of a reply with a length: what came is the range's.
  EXPECT_FALSE(DistrustsBytes(CURLE_RECV_ERROR, false));
  EXPECT_FALSE(DistrustsBytes(CURLE_PARTIAL_FILE, false));
  // The engine's own cut at the range's end keeps exactly the range's bytes.
  EXPECT_FALSE(DistrustsBytes(CURLE_WRITE_ERROR, true));
  EXPECT_FALSE(DistrustsBytes(CURLE_OK, true));
}

TEST(TryJudgeTest, PausesGrowAndFillTheWindow) {
  // The arguments are the failures so far, the tries allowed and the window in milliseconds. Three
  // tries leave two pauses in the ratio 1:2, so the unit is 30000 / 3 = 10000 and the pauses of
  // 10000 and 20000 add up to the window.
  EXPECT_EQ(RetryPauseMs(1, 3, 30000), 10000);
  EXPECT_EQ(RetryPauseMs(2, 3, 30000), 20000);
  EXPECT_EQ(RetryPauseMs(3, 3, 30000), 0);  // no try follows the last
  // Four tries leave three pauses of 1, 2 and 4 units: 70000 / 7 = 10000 for the first and 40000
  // for the third.
  EXPECT_EQ(RetryPauseMs(1, 4, 70000), 10000);
  EXPECT_EQ(RetryPauseMs(3, 4, 70000), 40000);
  // With a single try allowed, the first failure is already the last, so there is nothing to wait
  // for.
  EXPECT_EQ(RetryPauseMs(1, 1, 30000), 0);
  EXPECT_EQ(RetryPauseMs(0, 3, 30000), 0);
}

}  // namespace
