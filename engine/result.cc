/*
 * Maps a Result to printable text by using its numeric value as an index into a constant table,
 * with a range check before the lookup.
 */
#include "engine/result.h"

#include <array>
#include <cstddef>

namespace quern {

namespace {

// Position is the only link to the enum: entry 12 must be "CANCELED" because CANCELED = 12. A new
// result needs its name at the matching index and a larger size; a size raised without a name
// leaves a null pointer there.
constexpr std::array<const char*, 35> kResultNames = {
    "SUCCESSED",
    "UNKNOWN_ERROR",
    "INVALID_URL",
    "INVALID_INDEX_FORMAT",
    "INVALID_TARGET_FILE_PATH",
    "INVALID_THREAD_NUM",
    "INVALID_HASH_POLICY",
    "INVALID_SLICE_POLICY",
    "INVALID_NETWORK_CONN_TIMEOUT",
    "INVALID_NETWORK_READ_TIMEOUT",
    "INVALID_FETCH_FILE_INFO_RETRY_TIMES",
    "ALREADY_DOWNLOADING",
    "CANCELED",
    "RENAME_TMP_FILE_FAILED",
    "OPEN_INDEX_FILE_FAILED",
    "TMP_FILE_EXPIRED",
    "INIT_CURL_FAILED",
    "INIT_CURL_MULTI_FAILED",
    "SET_CURL_OPTION_FAILED",
    "ADD_CURL_HANDLE_FAILED",
    "CREATE_TARGET_FILE_FAILED",
    "CREATE_TMP_FILE_FAILED",
    "OPEN_TMP_FILE_FAILED",
    "URL_DIFFERENT",
    "TMP_FILE_SIZE_ERROR",
    "TMP_FILE_CANNOT_RW",
    "FLUSH_TMP_FILE_FAILED",
    "UPDATE_INDEX_FILE_FAILED",
    "SLICE_DOWNLOAD_FAILED",
    "HASH_VERIFY_NOT_PASS",
    "CALCULATE_HASH_FAILED",
    "FETCH_FILE_INFO_FAILED",
    "REDIRECT_URL_DIFFERENT",
    "REMOTE_FILE_CHANGED",
    "DISK_FULL",
};

}  // namespace

// Returns string literals, so the pointer stays valid for the program's life and must not be
// freed.
const char* GetResultString(Result result) {
  const auto value = static_cast<int32_t>(result);
  // An int32_t-based enum can hold any 32-bit value through a cast: 34 passes, while 35 and -1 get
  // the fallback.
  if (value < 0 || static_cast<std::size_t>(value) >= kResultNames.size()) return "UNKNOWN_RESULT";
  return kResultNames[static_cast<std::size_t>(value)];
}

}  // namespace quern
