#include "engine/try_judge.h"

namespace quern {

Verdict JudgeTry(const TryOutcome& o) {
  Verdict v;
  const bool clean =
      o.code == CURLE_OK && o.reply_accepted && !o.distrusted && !o.cut_without_close;
  if (clean && (o.completed || o.size_unknown)) {
    v.status = DOWNLOADED;
    return v;
  }
  // Every byte arrived; what failed came after them.
  if (!o.distrusted && o.completed) {
    v.status = DOWNLOADED;
    return v;
  }
  if (o.address_expired) {
    v.status = IDLE;
    v.reprobe = true;
    return v;
  }
  if (o.refused_status == 503 || o.refused_status == 429) {
    v.busy = true;
    if (o.busy_counts || o.progressed) {
      v.failures = o.progressed ? Verdict::Failures::kForgive : Verdict::Failures::kCount;
      v.status = DOWNLOAD_FAILED;
    } else {
      v.status = IDLE;
    }
    return v;
  }
  const bool stalled = o.code == CURLE_OPERATION_TIMEDOUT;
  if (o.progressed && !o.restarts_from_begin) {
    // The try moved the slice on: the rest comes with a new request at once.
    // A peer that sends a little and then holds every connection silent is
    // forgiven only while the run's stall budget lasts.
    if (stalled && o.stall_budget_spent) {
      v.status = DOWNLOAD_FAILED;
      v.failures = Verdict::Failures::kExhaust;
      return v;
    }
    v.status = IDLE;
    v.failures = Verdict::Failures::kForgive;
    v.short_end = clean;
    return v;
  }
  v.status = DOWNLOAD_FAILED;
  v.short_end = clean;
  if (stalled && o.stall_budget_spent) {
    v.failures = Verdict::Failures::kExhaust;
    return v;
  }
  // A stream that starts over from 0 and got further than before still
  // counts, but only once in a row.
  v.failures = o.progressed ? Verdict::Failures::kForgive : Verdict::Failures::kCount;
  // A reply whose framing broke is asked again at once, as before: the
  // pause is for a server or a network that is away.
  v.pause = !o.progressed && !o.distrusted &&
            (o.cut_without_close || TransientFailure(o.code, o.refused_status));
  return v;
}

bool DistrustsBytes(CURLcode code, bool chunked) {
  if (code == CURLE_OK) return false;
  if (code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK) return false;
  return chunked || code == CURLE_BAD_CONTENT_ENCODING || code == CURLE_WEIRD_SERVER_REPLY;
}

bool TransientFailure(CURLcode code, long refused_status) {
  if (refused_status != 0) {
    return refused_status == 408 || refused_status == 500 || refused_status == 502 ||
           refused_status == 504;
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

int64_t RetryPauseMs(int32_t failed_times, int32_t max_failed_times, int64_t window_ms) {
  // Pauses 1, 2, 4 ... units; the max_failed_times - 1 of them fill the window.
  const int32_t gaps = max_failed_times - 1;
  if (failed_times < 1 || gaps < 1 || failed_times > gaps || window_ms <= 0) return 0;
  const int64_t units = (int64_t{1} << gaps) - 1;
  return window_ms * (int64_t{1} << (failed_times - 1)) / units;
}

}  // namespace quern
