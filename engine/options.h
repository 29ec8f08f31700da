#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/event.h"
#include "engine/hash/hash_type.h"
#include "engine/result.h"

namespace quern {

class EntryHandler;

// When the caller's expected hash is checked; any other value: never.
enum HashVerifyPolicy : int32_t {
  ALWAYS = 0,
  ONLY_NO_FILESIZE = 1,  // only when the remote size is unknown
};

// An empty functor is never called.
using ResultFunctor = std::function<void(Result)>;
using ProgressFunctor = std::function<void(long long total, long long downloaded)>;
using SpeedFunctor = std::function<void(long long bytes_per_second)>;
using VerboseOutputFunctor = std::function<void(const std::string&)>;
// One block of header lines as sent (`outgoing`) or received, on the run's task.
using HeaderFunctor = std::function<void(bool outgoing, const std::string& lines)>;

// Every setting of one download facade. Engine objects hold a plain pointer
// to it; it outlives every run it configures.
struct Options {
  Options() = default;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  bool check_redirect_url = true;        // refuse a resume whose redirect target changed
  bool use_content_md5 = false;          // use the server's Content-MD5 (expiry, verification)
  bool fetch_file_info_use_head = true;  // the probe asks for headers only
  int32_t thread_num = 1;                // slices transferring at once, 1..100
  int32_t disk_cache_size = 20971520;    // bytes of memory cache shared by started slices
  int32_t max_download_speed = -1;       // bytes per second shared by slices; -1 = no limit
  // A connection that stalls with the socket open is dropped and retried
  // rather than holding the download forever.
  int32_t low_speed_limit = 1024;           // bytes per second; -1 = off
  int32_t low_speed_time = 30;              // seconds below low_speed_limit before a request aborts
  int32_t tmp_file_expired_time = -1;       // seconds an index stays resumable; -1 = forever
  int32_t fetch_file_info_retry_times = 1;  // probe attempts after the first
  int32_t network_conn_timeout = 3000;      // probe connect timeout, milliseconds
  int32_t transfer_conn_timeout = 0;        // a slice's connect timeout, ms; 0: libcurl's
  int32_t slice_max_failed_times = 3;       // a failed slice restarts while below this
  int32_t index_update_interval = 10000;    // milliseconds between index writes of a transfer
  int32_t slice_policy = 0;                 // 0 automatic, 1 fixed slice size, 2 fixed slice count
  int64_t slice_policy_value = 0;           // slice size in bytes (1) or slice count (2)
  int32_t hash_verify_policy = ALWAYS;      // a HashVerifyPolicy value
  int32_t hash_type = MD5;                  // a HashType value
  std::string hash_value;                   // expected hash text; empty = none

  ResultFunctor result_functor;
  ProgressFunctor progress_functor;
  SpeedFunctor speed_functor;
  VerboseOutputFunctor verbose_functor;  // receives every log line
  HeaderFunctor header_functor;          // receives every request's and reply's headers

  // Set whenever no run is active: reset when a run begins, set by a stop and
  // when a run ends.
  Event stop_event{true};
  // Caller-owned; when present and set it acts like a stop wherever
  // stop_event is polled.
  Event* user_stop_event = nullptr;

  std::string url;               // UTF-8
  std::string target_file_path;  // UTF-8, final path of the file
  // Sent as "name: value" in key order by the probe and every slice.
  std::map<std::string, std::string> request_headers;
  std::string user_agent;  // "User-Agent" of every request; empty: libcurl sends none
  // With no proxy variable set, take the system's proxy setting (PAC
  // included) rather than connecting directly.
  bool use_system_proxy = false;
  // Credentials from a netrc file for the host each request goes to (libcurl's
  // own lookup, so a redirect to another host never carries them). An empty
  // file name is libcurl's default (~/.netrc).
  bool use_netrc = false;
  std::string netrc_file;

  std::shared_ptr<EntryHandler> entry_handler;  // the current download
};

// True when stop_event or a present user_stop_event is set.
inline bool StopRequested(const Options& options) {
  return options.stop_event.IsSet() ||
         (options.user_stop_event != nullptr && options.user_stop_event->IsSet());
}

}  // namespace quern
