/*
 * Turns the outcome of a download into what the user gets: a message for the terminal and an exit
 * status for scripts. Both start from the engine's result and refine it with the last failed
 * request. FailureMessage joins the general sentence of ExplainResult with the cause from
 * ExplainTransferError, which draws on StatusPhrase for HTTP replies and on CurlReason for libcurl
 * errors. ExitStatusFor uses the same error fields, and in both an HTTP status outranks a libcurl
 * code.
 */
#include "tools/quern/result_text.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>

#include "tools/quern/exit_status.h"

namespace quern_cli {

// FailureMessage puts the cause in front of the first "; " in these texts, so that mark should
// stand only between what happened and what follows from it or what to do next.
const char* ExplainResult(quern::Result result, bool resumable) {
  // These two results otherwise advise running the command again to resume, which would mislead
  // when nothing can be resumed. The other results read the same either way.
  if (!resumable) {
    if (result == quern::CANCELED) return "the download was stopped";
    if (result == quern::SLICE_DOWNLOAD_FAILED) return "parts of the file could not be downloaded";
  }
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
      return "the downloaded file does not match the expected hash; it was not saved and the next "
             "run downloads it anew";
    case quern::CALCULATE_HASH_FAILED:
      return "the downloaded file could not be read to check its hash";
    case quern::REMOTE_FILE_CHANGED:
      return "the file changed on the server during the download, again after a fresh start; "
             "nothing was saved";
    case quern::DISK_FULL:
      return "the disk is full (ENOSPC/EDQUOT): free some space and run the same command again";
    case quern::FETCH_FILE_INFO_FAILED:
      return "the server could not be reached or did not answer the request for the file";
    default:
      return "the download failed";
  }
}

namespace {

// Gives an empty string, not null, for a status outside the list, so the caller can test the first
// character directly.
const char* StatusPhrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 407:
      return "Proxy Authentication Required";
    case 410:
      return "Gone";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// Covers the failures a user is likely to meet in plain words; other codes fall back to libcurl's
// own description.
std::string CurlReason(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "the address (or a redirect) uses a scheme other than http or https, or leads from "
             "https to plain http";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "the proxy's name could not be resolved";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the server's name could not be resolved";
    case CURLE_COULDNT_CONNECT:
      return "the connection was refused or could not be made";
    case CURLE_OPERATION_TIMEDOUT:
      return "the server did not answer in time";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the server's certificate is not trusted or does not name it";
    case CURLE_SSL_CONNECT_ERROR:
      return "the secure connection could not be set up";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    // The user sees the same thing in these four cases: a connection that existed ended before the
    // reply was whole.
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return "the connection broke off";
    default:
      return curl_easy_strerror(static_cast<CURLcode>(code));
  }
}

// Separates kExitTls from kExitNetwork in ExitStatusFor. A code missing here is reported as a
// network failure.
bool IsTlsFailure(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Results that name their own cause, such as a full disk or a wrong hash, are settled first,
// whatever the last request reported. The rest depend on the error: a 404 gives kExitHttpStatus, a
// timeout kExitNetwork.
int ExitStatusFor(quern::Result result, const quern::TransferError& error) {
  switch (result) {
    case quern::SUCCESSED:
      return kExitSuccess;
    case quern::DISK_FULL:
      return kExitDiskFull;
    case quern::HASH_VERIFY_NOT_PASS:
      return kExitDigest;
    case quern::INVALID_TARGET_FILE_PATH:
    case quern::CREATE_TARGET_FILE_FAILED:
    case quern::RENAME_TMP_FILE_FAILED:
    case quern::FLUSH_TMP_FILE_FAILED:
    case quern::CALCULATE_HASH_FAILED:
      return kExitFileSystem;
    case quern::INVALID_URL:
      return kExitUsage;
    default:
      break;
  }
  // Comes before the libcurl code because a status means the server or proxy did reply, even if
  // the transfer also ended with an error.
  if (error.http_status != 0) return kExitHttpStatus;
  if (error.curl_code != 0) return IsTlsFailure(error.curl_code) ? kExitTls : kExitNetwork;
  // With no cause recorded, these two results still point to the network; others, such as
  // INVALID_THREAD_NUM, end as kExitFailure.
  if (result == quern::FETCH_FILE_INFO_FAILED || result == quern::SLICE_DOWNLOAD_FAILED) {
    return kExitNetwork;
  }
  return kExitFailure;
}

// For FETCH_FILE_INFO_FAILED with a 404 the text is "the server answered 404 Not Found", with
// nothing general before it. The name of the result follows in brackets and a newline ends the
// message.
std::string FailureMessage(quern::Result result, const quern::TransferError& error, bool resumable,
                           bool proxy_credentials) {
  const std::string why = ExplainTransferError(error, proxy_credentials);
  std::string text;
  // Where the request's own failure says it all, the general line would
  // only blur it ("could not be reached" for a 404).
  if (!why.empty() && (result == quern::FETCH_FILE_INFO_FAILED || result == quern::UNKNOWN_ERROR)) {
    text = why;
  } else {
    // A resumable SLICE_DOWNLOAD_FAILED after a timeout reads "parts of the file could not be
    // downloaded (the server did not answer in time); run the same command again to resume".
    // Without a "; " in the text, find gives npos and min turns that into the end, so the cause is
    // appended.
    text = ExplainResult(result, resumable);
    // The cause goes with the first clause, before advice such as a resume.
    if (!why.empty()) text.insert(std::min(text.find("; "), text.size()), " (" + why + ")");
  }
  return "quern: " + text + " [" + quern::GetResultString(result) + "]\n";
}

// The checks run from the most specific to the most general. The result is empty when the error
// holds no status, no code and no message, and FailureMessage relies on that to leave the cause
// out.
std::string ExplainTransferError(const quern::TransferError& error, bool proxy_credentials) {
  // Over http (the proxy's own reply) and https (its answer to CONNECT) alike.
  if (error.http_status == 407) {
    return proxy_credentials ? "the proxy refused the password" : "the proxy asked for a password";
  }
  if (error.http_status != 0) {
    std::string text = "the server answered " + std::to_string(error.http_status);
    const char* phrase = StatusPhrase(error.http_status);
    // A status without a known phrase is shown as its number alone, as in "the server answered
    // 418".
    if (*phrase != '\0') text += std::string(" ") + phrase;
    if (!error.message.empty()) text += ": " + error.message;
    return text;
  }
  if (error.curl_code == 0) return error.message;
  // Has to precede CurlReason, whose text for a failed certificate check blames the server rather
  // than the proxy.
  if (error.at_proxy) {
    std::string text =
        "the proxy's certificate is not trusted or does not name it "
        "(--proxy-ca-file trusts a private CA for the proxy)";
    if (!error.message.empty()) text += " (" + error.message + ")";
    return text;
  }
  std::string text = CurlReason(error.curl_code);
  if (!error.message.empty()) text += " (" + error.message + ")";
  return text;
}

}  // namespace quern_cli
