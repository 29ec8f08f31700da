#pragma once

#include <cstdint>

namespace quern {

// The download's speed limit, shared by whatever transfers run: a token
// bucket that holds at most a tenth of a second's worth. A transfer takes
// what it receives; when nothing is left it pauses until the bucket fills
// again. One receive may drive the bucket below zero, and the next waits
// until that debt is repaid, so over any stretch the bytes stay within the
// limit plus one bucket and one receive. Download's task only.
class SpeedLimiter {
 public:
  SpeedLimiter(int64_t bytes_per_second, int64_t now_ms);

  // Takes `bytes` when the bucket is above zero; false: pause and ask again.
  bool Take(int64_t bytes, int64_t now_ms);
  // Milliseconds until the bucket is above zero again (0 when it is).
  int64_t WaitMs(int64_t now_ms);
  // The largest receive that keeps the overshoot small: a tenth of a
  // second's worth, between 1 KiB and 16 KiB (libcurl's receive buffer).
  int64_t ReceiveSize() const;
  int64_t rate() const { return rate_; }

 private:
  void Refill(int64_t now_ms);

  const int64_t rate_;
  const int64_t capacity_;
  int64_t tokens_;
  int64_t last_ms_;
  int64_t remainder_ = 0;  // token thousandths carried between refills
};

}  // namespace quern
