#pragma once

#include <cstdint>

namespace platform {

// The system clock as microseconds since 1970-01-01 00:00 UTC, negative for
// a clock set before then. On Windows the file time of
// GetSystemTimeAsFileTime, moved to 1970 and divided by 10 (toward zero).
int64_t MicrosecondsSinceUnixEpoch();

}  // namespace platform
