#pragma once

#include <condition_variable>
#include <mutex>

namespace quern {

// A manual-reset flag any thread may set, reset, test or wait on. Set wakes
// every waiter at once; callers still read the flag after a wait.
class Event {
 public:
  explicit Event(bool initially_set = false) : set_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until the flag is set or `milliseconds` have passed; returns the
  // flag. A wait of 0 or less returns at once.
  bool Wait(int milliseconds) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_;
};

}  // namespace quern
