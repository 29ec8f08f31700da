/*
 * Gathers and compares what is needed to decide whether a local file is still up to date.
 * FetchRemoteStamp asks the server for size and time without fetching the body, LocalFileTime
 * reads the local side in the same unit, and IsCurrentCopy judges the two. SetLocalFileTime writes
 * a time in that unit back to a file.
 */
#include "tools/quern/remote_stamp.h"

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "engine/transfer_setup.h"
#include "net/curl_handles.h"

namespace quern_cli {

namespace {

std::filesystem::path NativePath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

RemoteStamp FetchRemoteStamp(const std::string& url, const quern::Options& options) {
  RemoteStamp stamp;
  Http::Easy easy;
  // Each early return hands back the untouched stamp, with `answered` false, which IsCurrentCopy
  // takes as not current.
  if (!easy.Init()) return stamp;
  quern::TransferSetup setup;
  setup.url = url;
  setup.origin = url;
  setup.connect_timeout_ms = options.network_conn_timeout;
  Http::HeaderList headers;
  // NOBODY makes the request a HEAD. FILETIME tells libcurl to parse Last-Modified; without it the
  // time read below would stay -1.
  if (quern::ConfigureTransfer(easy.get(), options, setup) != CURLE_OK ||
      !quern::BuildRequestHeaders(options, {}, &headers) ||
      easy.SetHeaders(std::move(headers)) != CURLE_OK ||
      curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L) != CURLE_OK ||
      curl_easy_setopt(easy.get(), CURLOPT_FILETIME, 1L) != CURLE_OK) {
    return stamp;
  }
  if (curl_easy_perform(easy.get()) != CURLE_OK) return stamp;
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // libcurl can report success for a 404 too, so the status is checked on its own.
  if (status < 200 || status > 299) return stamp;
  stamp.answered = true;
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
    stamp.size = length;
  }
  curl_off_t filetime = -1;
  if (curl_easy_getinfo(easy.get(), CURLINFO_FILETIME_T, &filetime) == CURLE_OK) {
    stamp.mtime = filetime;
  }
  return stamp;
}

int64_t LocalFileTime(const std::string& path) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(NativePath(path), error);
  if (error) return -1;
  // The epoch of file_clock differs between platforms, so the time goes through the system clock
  // to count from 1970.
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

bool SetLocalFileTime(const std::string& path, int64_t seconds) {
  const std::chrono::sys_seconds system{std::chrono::seconds(seconds)};
  std::error_code error;
  std::filesystem::last_write_time(NativePath(path), std::chrono::file_clock::from_sys(system),
                                   error);
  return !error;
}

// A missing time on either side means not current. With a remote time of 100 and size 50, a local
// copy of time 120 and size 50 is current, one of size 40 is not.
bool IsCurrentCopy(const RemoteStamp& remote, int64_t local_size, int64_t local_mtime) {
  if (!remote.answered || remote.mtime < 0 || local_mtime < 0) return false;
  if (remote.size >= 0 && remote.size != local_size) return false;
  return local_mtime >= remote.mtime;
}

}  // namespace quern_cli
