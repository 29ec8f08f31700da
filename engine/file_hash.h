#pragma once

#include <cstdio>
#include <string>

#include "engine/options.h"
#include "engine/result.h"

namespace quern {

// A whole file's digest of `type` as lower-case hex. The path form opens the
// file "rb" and closes it; the stream form seeks to 0 and leaves the stream
// open. Between blocks a set stop_event or user_stop_event of `options` (when
// given) ends the call with CANCELED; an unopenable or unreadable file, a null
// stream or an unknown type gives CALCULATE_HASH_FAILED.
Result FileHash(HashType type, const std::string& path, const Options* options, std::string& hash);
Result FileHash(HashType type, FILE* file, const Options* options, std::string& hash);

// The four kinds by name, forms and results as FileHash.
Result FileMD5(const std::string& path, const Options* options, std::string& hash);
Result FileMD5(FILE* file, const Options* options, std::string& hash);
Result FileSHA1(const std::string& path, const Options* options, std::string& hash);
Result FileSHA1(FILE* file, const Options* options, std::string& hash);
Result FileSHA256(const std::string& path, const Options* options, std::string& hash);
Result FileSHA256(FILE* file, const Options* options, std::string& hash);
Result FileCRC32(const std::string& path, const Options* options, std::string& hash);
Result FileCRC32(FILE* file, const Options* options, std::string& hash);

}  // namespace quern
