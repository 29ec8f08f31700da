/*
 * Gives wall-clock time in whole microseconds, which can jump when the system clock is set.
 */
#include <chrono>

#include "platform/system_time.h"

namespace platform {

int64_t MicrosecondsSinceUnixEpoch() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace platform
