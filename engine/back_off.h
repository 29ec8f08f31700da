#pragma once

#include <cstdint>

namespace quern {

// How a download answers a server that says it is busy (503, 429): it
// waits (the server's Retry-After, up to a cap, or a doubling pause) and
// runs with one connection fewer than were running, never below one. A
// busy answer at one connection counts as a failed try, so a server that
// is never free ends the run. Download's task only.
class BackOff {
 public:
  static constexpr int64_t kMaxWaitMs = 30000;    // the cap on any wait, Retry-After's too
  static constexpr int64_t kFirstPauseMs = 1000;  // without Retry-After; doubles each time

  explicit BackOff(int connections);

  // A busy answer while `running` transfers ran, this one included;
  // `retry_after_s` is -1 without a usable Retry-After. True when it
  // counts as a failed try.
  bool OnBusy(int running, int64_t retry_after_s, int64_t now_ms);
  // Connections that may run now.
  int Allowed() const { return allowed_; }
  // Whether no transfer may start before the wait ends.
  bool Waiting(int64_t now_ms) const { return now_ms < until_ms_; }
  // Milliseconds left of the wait (0 when none).
  int64_t WaitLeftMs(int64_t now_ms) const { return Waiting(now_ms) ? until_ms_ - now_ms : 0; }
  // Whether a wait was set and transfers have not started again since.
  bool Pending() const { return pending_; }
  void OnStarted() { pending_ = false; }

 private:
  int allowed_;
  int64_t until_ms_ = 0;
  int64_t next_pause_ms_ = kFirstPauseMs;
  bool pending_ = false;
};

}  // namespace quern
