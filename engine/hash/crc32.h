#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "engine/options.h"
#include "engine/result.h"

namespace quern {

// CRC32 of a whole file as lower-case hex. The path form opens the file "rb"
// and closes it; the stream form seeks to 0 and leaves the stream open.
// Between blocks a set stop_event or user_stop_event of `options` (when
// given) ends the call with CANCELED; an unopenable file or a null stream
// gives CALCULATE_HASH_FAILED. A read error ends the input like its end.
Result FileCRC32(const std::string& path, const Options* options, std::string& hash);
Result FileCRC32(FILE* file, const Options* options, std::string& hash);

// CRC32 of a memory block, lower-case hex.
std::string CRC32Hex(const void* data, size_t size);

}  // namespace quern
