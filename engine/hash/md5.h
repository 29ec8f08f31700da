#pragma once

#include <cstddef>
#include <string>

namespace quern {

// MD5 of a memory block, lower-case hex. MakeMd5Digest (digest.h) hashes in pieces.
std::string MD5Hex(const void* data, size_t size);

}  // namespace quern
