#pragma once

#include <cstddef>
#include <string>

namespace quern {

// CRC32 of a memory block, lower-case hex ("%08x"). MakeCrc32Digest (digest.h)
// hashes in pieces.
std::string CRC32Hex(const void* data, size_t size);

}  // namespace quern
