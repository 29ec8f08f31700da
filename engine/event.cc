/*
 * A mutex guards one flag, and a condition variable wakes the threads that wait for it to be set.
 */
#include "engine/event.h"

#include <chrono>

namespace quern {

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

bool Event::Wait(int milliseconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  if (milliseconds <= 0) return set_;
  // The predicate sends a thread back to waiting after a spurious wakeup.
  changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; });
  return set_;
}

}  // namespace quern
