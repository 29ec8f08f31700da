#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace quern {

// Starts `body` on `thread`; false when the system refused a new thread
// (std::thread throws then), so the caller can carry on without it or fail
// by value instead of unwinding through the engine.
template <typename Body>
bool StartThread(std::thread* thread, Body&& body) {
  try {
    *thread = std::thread(std::forward<Body>(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace quern
