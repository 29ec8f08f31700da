#include "tools/quern/result_text.h"

namespace quern_cli {

const char* ExplainResult(quern::Result result) {
  switch (result) {
    case quern::SUCCESSED:
      return "the file is complete";
    case quern::UNKNOWN_ERROR:
      return "no part of the file could be requested";
    case quern::INVALID_URL:
      return "the URL is empty";
    case quern::INVALID_TARGET_FILE_PATH:
      return "the output path was refused";
    case quern::INVALID_THREAD_NUM:
      return "the number of connections must be 1 to 100";
    case quern::ALREADY_DOWNLOADING:
      return "a download is already running";
    case quern::CANCELED:
      return "the download was stopped; run the same command again to resume it";
    case quern::RENAME_TMP_FILE_FAILED:
      return "the finished file could not be moved onto the output path";
    case quern::INIT_CURL_MULTI_FAILED:
      return "the transfer could not be set up";
    case quern::CREATE_TARGET_FILE_FAILED:
      return "the output file could not be created (folder, permissions or disk space)";
    case quern::FLUSH_TMP_FILE_FAILED:
      return "writing received data to disk failed";
    case quern::SLICE_DOWNLOAD_FAILED:
      return "parts of the file could not be downloaded; run the same command again to resume";
    case quern::HASH_VERIFY_NOT_PASS:
      return "the downloaded file does not match the expected hash; it was not saved";
    case quern::CALCULATE_HASH_FAILED:
      return "the downloaded file could not be read to check its hash";
    case quern::FETCH_FILE_INFO_FAILED:
      return "the server could not be reached or did not answer the request for the file";
    default:
      return "the download failed";
  }
}

}  // namespace quern_cli
