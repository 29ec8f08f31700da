#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "engine/checked_file.h"
#include "engine/engine_state.h"
#include "engine/options.h"
#include "engine/result.h"
#include "engine/transfer_error.h"

namespace quern {

// The download engine's facade. A caller creates one Quern, configures it,
// starts a download of `url` into `target_file_path` and later pauses,
// resumes or stops it. The one Result of a run arrives through the result
// functor (on the run's task) and through the returned future.
//
// All operations are called from one caller thread. Setters refuse with
// ALREADY_DOWNLOADING while a download runs or is paused. Neither setters nor
// Start may be called from inside a functor, and the facade must not be
// destroyed there: they wait for the run that is calling the functor.
class Quern {
 public:
  Quern();
  // Waits for a running download to end; Stop first to shorten the wait.
  ~Quern();
  Quern(const Quern&) = delete;
  Quern& operator=(const Quern&) = delete;

  // Parallel connections: 0 or less counts as 1; above 100 is refused.
  Result SetThreadNum(int32_t thread_num);
  // The expected hash of the file, checked when the download ends.
  Result SetHashVerifyPolicy(HashVerifyPolicy policy, HashType type, const std::string& value);
  // Bytes per second over all connections; 0 or less: no limit.
  Result SetMaxDownloadSpeed(int32_t bytes_per_second);
  // Memory cache over all connections (0: every delivery written at once).
  Result SetDiskCacheSize(int32_t bytes);
  // A connection slower than `bytes_per_second` for `seconds` is dropped and
  // retried; a limit of 0 or less turns this off.
  Result SetLowSpeedLimit(int32_t bytes_per_second, int32_t seconds);
  // 0 automatic, 1 fixed slice size in bytes (value >= 1), 2 fixed slice
  // count (1 to 10000); INVALID_SLICE_POLICY otherwise.
  Result SetSlicePolicy(int32_t policy, int64_t value);
  // Probe attempts after the first, 0 to 100.
  Result SetFetchFileInfoRetryTimes(int32_t retry_times);
  // Connect timeout of the probe in milliseconds, above 0.
  Result SetNetworkConnTimeout(int32_t milliseconds);
  // Connect timeout of every connection, the probe's included, in
  // milliseconds, above 0.
  Result SetConnectTimeout(int32_t milliseconds);
  // Take user names and passwords from a netrc file (empty: ~/.netrc) for
  // the host each request reaches.
  Result SetNetrc(bool use, const std::string& file);
  // Receives the header lines of every request and reply, on the run's task.
  Result SetHeaderFunctor(HeaderFunctor functor);
  // Sent as "name: value" by the probe and every connection.
  Result SetRequestHeaders(const std::map<std::string, std::string>& headers);
  // The "User-Agent" of the probe and every connection; empty sends none.
  Result SetUserAgent(const std::string& user_agent);
  // With no proxy variable set, take the system's proxy setting (default: off,
  // libcurl's reading of the proxy variables alone).
  Result SetSystemProxy(bool use);
  // Receives every log line of the engine, on the engine's threads.
  Result SetVerboseFunctor(VerboseOutputFunctor functor);
  // A caller-owned event that acts like Stop when set; null for none. It
  // must outlive every download started while it is set.
  Result SetUserStopEvent(Event* event);
  // Milliseconds between index writes during a transfer, kept within 100 to
  // 3600000 (default 10000).
  Result SetIndexUpdateInterval(int32_t milliseconds);

  // Starts downloading; refusals (ALREADY_DOWNLOADING, INVALID_URL,
  // INVALID_TARGET_FILE_PATH) come back the same way as results, through
  // the future and, on another thread, through `on_result`. An accepted
  // start waits for the previous run to have ended completely.
  std::shared_future<Result> Start(const std::string& url, const std::string& target_file_path,
                                   ResultFunctor on_result, ProgressFunctor on_progress,
                                   SpeedFunctor on_speed);
  void Pause();
  void Resume();
  void Stop();
  // 0 idle, 1 downloading, 2 paused.
  int32_t GetState() const;
  std::string GetTargetFilePath() const;
  // The current download's future; invalid before the first accepted Start.
  std::shared_future<Result> GetFuture() const;
  // Why the current (or last) download's last failed request failed: the
  // libcurl code and text or the HTTP status; empty when none failed.
  TransferError GetLastError() const;
  // After a successful run with a hash to check: the file that check read
  // (device, inode, size), now at the target path. Not valid otherwise.
  CheckedFile GetCheckedFile() const;

 private:
  // Refuses while a run is active; otherwise waits for the tail of a run
  // that has already reported state 0, so no setting changes under it.
  Result ReadyForSettings();

  std::unique_ptr<Options> options_;
};

}  // namespace quern
