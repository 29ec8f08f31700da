#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "engine/options.h"
#include "engine/result.h"

namespace quern {

// SHA256 of a whole file as lower-case hex. The path form opens the file "rb"
// and closes it; the stream form seeks to 0 and leaves the stream open.
// Between blocks a set stop_event or user_stop_event of `options` (when
// given) ends the call with CANCELED; an unopenable file or a null stream
// gives CALCULATE_HASH_FAILED. A read error ends the input like its end.
Result FileSHA256(const std::string& path, const Options* options, std::string& hash);
Result FileSHA256(FILE* file, const Options* options, std::string& hash);

// SHA256 of a memory block, lower-case hex.
std::string SHA256Hex(const void* data, size_t size);
// The same without the CPU's SHA instructions, to check one path against the other.
std::string SHA256HexPortable(const void* data, size_t size);

}  // namespace quern
