#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

#include "engine/hash/digest.h"

namespace quern {

// Bytes read per block when hashing: large reads keep the hashers near the
// speed of the system tools, and a stop still lands within milliseconds.
inline constexpr size_t kHashBlockSize = 256 * 1024;

enum class StreamHashEnd {
  kDone,        // every byte from the start to the end was fed
  kStopped,     // `stop` said so between two blocks
  kUnreadable,  // no stream, a failed seek, or a read error
};

// Feeds `file` from its start to `digest`, block by block, asking `stop`
// (when set) before each block. The stream is left open, at its end.
StreamHashEnd HashStream(FILE* file, Digest& digest, const std::function<bool()>& stop);

}  // namespace quern
