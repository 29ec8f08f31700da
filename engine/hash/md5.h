#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "engine/options.h"
#include "engine/result.h"

namespace quern {

// MD5 of a whole file as lower-case hex. The path form opens the file "rb"
// and closes it; the stream form seeks to 0 and leaves the stream open.
// Between blocks a set stop_event or user_stop_event of `options` (when
// given) ends the call with CANCELED; an unopenable file or a null stream
// gives CALCULATE_HASH_FAILED. A read error ends the input like its end.
Result FileMD5(const std::string& path, const Options* options, std::string& hash);
Result FileMD5(FILE* file, const Options* options, std::string& hash);

// MD5 of a memory block, lower-case hex.
std::string MD5Hex(const void* data, size_t size);

}  // namespace quern
