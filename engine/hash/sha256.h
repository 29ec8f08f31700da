#pragma once

#include <cstddef>
#include <string>

namespace quern {

// SHA256 of a memory block, lower-case hex. MakeSha256Digest (digest.h)
// hashes in pieces.
std::string SHA256Hex(const void* data, size_t size);
// The same without the CPU's SHA instructions, to check one path against the other.
std::string SHA256HexPortable(const void* data, size_t size);

}  // namespace quern
