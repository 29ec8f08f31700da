/*
 * Turns the system's UTC clock, a count of 100-nanosecond units, into microseconds since 1970.
 */
#include <windows.h>

#include "platform/system_time.h"

namespace platform {

// 100-nanosecond units between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000;

int64_t MicrosecondsSinceUnixEpoch() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // Ten units make one microsecond; a clock set before 1970 gives a negative result.
  return (static_cast<int64_t>(ticks) - kUnixEpochInFileTime) / 10;
}

}  // namespace platform
