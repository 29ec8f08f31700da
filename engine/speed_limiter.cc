/*
 * Paces receives with a token bucket refilled from the time the caller passes in. Take and WaitMs
 * both refill first, so their times must come from one clock; a time that has not advanced adds
 * nothing.
 */
#include "engine/speed_limiter.h"

#include <algorithm>

namespace quern {

SpeedLimiter::SpeedLimiter(int64_t bytes_per_second, int64_t now_ms)
    : rate_(std::max<int64_t>(1, bytes_per_second)),
      capacity_(std::max<int64_t>(1, rate_ / 10)),
      tokens_(capacity_),
      last_ms_(now_ms) {}

void SpeedLimiter::Refill(int64_t now_ms) {
  if (now_ms <= last_ms_) return;
  const int64_t elapsed = now_ms - last_ms_;
  last_ms_ = now_ms;
  // Whole bytes now, the fraction kept, so slow limits still add up.
  const int64_t thousandths = elapsed * rate_ + remainder_;
  remainder_ = thousandths % 1000;
  tokens_ = std::min(capacity_, tokens_ + thousandths / 1000);
  // A full bucket drops the fraction, so idle time earns nothing beyond capacity.
  if (tokens_ == capacity_) remainder_ = 0;
}

bool SpeedLimiter::Take(int64_t bytes, int64_t now_ms) {
  Refill(now_ms);
  if (tokens_ <= 0) return false;
  tokens_ -= bytes;
  return true;
}

// Rounds up: at rate 1000 with tokens_ at -4 and no remainder, 5999 / 1000 gives 5 ms.
int64_t SpeedLimiter::WaitMs(int64_t now_ms) {
  Refill(now_ms);
  if (tokens_ > 0) return 0;
  // Until one byte is back.
  return std::max<int64_t>(1, ((1 - tokens_) * 1000 - remainder_ + rate_ - 1) / rate_);
}

int64_t SpeedLimiter::ReceiveSize() const {
  return std::clamp<int64_t>(rate_ / 10, 1024, 16 * 1024);
}

}  // namespace quern
