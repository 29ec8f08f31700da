/*
 * Each busy answer lowers the connection limit and sets or extends one shared wait.
 */
#include "engine/back_off.h"

#include <algorithm>

namespace quern {

BackOff::BackOff(int connections) : allowed_(std::max(1, connections)) {}

bool BackOff::OnBusy(int running, int64_t retry_after_s, int64_t now_ms) {
  // Read before the limit drops, so the step from 2 to 1 is not yet a failed try.
  const bool counts = allowed_ == 1;
  allowed_ = std::max(1, std::min(allowed_, running) - 1);
  int64_t wait = next_pause_ms_;
  if (retry_after_s >= 0) {
    // Capping in seconds first keeps a huge Retry-After from overflowing in the multiplication.
    wait = std::min(retry_after_s, kMaxWaitMs / 1000) * 1000;
  } else {
    next_pause_ms_ = std::min(next_pause_ms_ * 2, kMaxWaitMs);
  }
  // A later, shorter wait never cuts an earlier one short.
  until_ms_ = std::max(until_ms_, now_ms + std::min(wait, kMaxWaitMs));
  pending_ = true;
  return counts;
}

}  // namespace quern
