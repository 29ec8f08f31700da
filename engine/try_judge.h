#pragma once

#include <curl/curl.h>

#include <cstdint>

#include "engine/slice.h"

namespace quern {

// What one finished try of a slice did, gathered by the transfer loop after
// the reply's bytes were settled (DistrustsBytes).
struct TryOutcome {
  CURLcode code = CURLE_OK;          // libcurl's end of the transfer
  bool reply_accepted = false;       // the reply carried this slice's bytes
  bool completed = false;            // every byte of the slice's range is there
  bool size_unknown = false;         // an open range of a file without a known size
  bool progressed = false;           // the slice's next byte moved past every earlier try's
  bool restarts_from_begin = false;  // the next try can only start over from 0
  bool distrusted = false;           // the reply's bytes were dropped (broken framing)
  // A body only the connection's end delimits ended over TLS without the
  // peer's close_notify: libcurl calls it a clean end, but the end is a cut.
  bool cut_without_close = false;
  long refused_status = 0;          // the status of a refused reply, 0 when none was refused
  bool address_expired = false;     // refused as an expired signed address, a new probe may help
  bool busy_counts = false;         // a busy answer that the back-off counts (one connection left)
  bool stall_budget_spent = false;  // the run has seen too many stalls to forgive another
};

// What becomes of the slice after the try.
struct Verdict {
  SliceStatus status = DOWNLOAD_FAILED;
  enum class Failures { kKeep, kForgive, kCount, kExhaust };
  Failures failures = Failures::kKeep;
  // Before the next try: wait (a failure a moment may cure), ask for a new
  // probe of the original address, or take the server's busy back-off.
  bool pause = false;
  bool reprobe = false;
  bool busy = false;
  bool short_end = false;  // ended cleanly but short: the failure text says so
};

// The one place that decides what a finished try means.
Verdict JudgeTry(const TryOutcome& outcome);

// Whether a try that ended with `code` makes its reply's bytes worthless:
// a chunked body whose framing broke may have handed over framing as data.
// Bytes the engine itself refused past the range (a write error) stay.
bool DistrustsBytes(CURLcode code, bool chunked);

// Failures a moment may cure: the network, the server's restart or overload.
bool TransientFailure(CURLcode code, long refused_status);

// The pause before the next try after `failed_times` failed tries without
// progress in a row: the pauses grow, and those before the last try add up
// to `window_ms`, so a short outage is waited out and a lasting one ends.
int64_t RetryPauseMs(int32_t failed_times, int32_t max_failed_times, int64_t window_ms);

}  // namespace quern
