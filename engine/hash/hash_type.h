#pragma once

#include <cstdint>

namespace quern {

// The digests a download can be checked with; the values are those of the
// engine's options. Any other value makes hashing fail.
enum HashType : int32_t {
  MD5 = 0,     // 32 lower-case hex digits
  CRC32 = 1,   // 8 lower-case hex digits ("%08x")
  SHA1 = 2,    // 40 lower-case hex digits
  SHA256 = 3,  // 64 lower-case hex digits
};

}  // namespace quern
