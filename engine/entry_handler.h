#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "engine/back_off.h"
#include "engine/checked_file.h"
#include "engine/engine_state.h"
#include "engine/file_info.h"
#include "engine/options.h"
#include "engine/result.h"
#include "engine/transfer_error.h"
#include "net/curl_handles.h"
#include "net/proxy_plan.h"

namespace quern {

class SliceManager;
class ProgressHandler;
class SpeedHandler;
class Slice;
struct TryOutcome;
struct Verdict;

// One started download: probes the remote file, plans or resumes the
// slices, drives their transfers and finishes the file, on a task of its own.
class EntryHandler {
 public:
  EntryHandler();
  ~EntryHandler();
  EntryHandler(const EntryHandler&) = delete;
  EntryHandler& operator=(const EntryHandler&) = delete;

  // Life cycle (any thread may call Pause, Resume, Stop, GetState).
  // Start clears the stop flag and stop_event and sets state 1 before the
  // task exists, so a Stop right after Start is never lost.
  std::shared_future<Result> Start(Options* options);
  Result Run();
  // Only while a slice manager exists; 1 -> 2 and 2 -> 1, never out of 0.
  void Pause();
  void Resume();
  // Sets the stop flag and stop_event; a probe attempt in flight ends within
  // a second and no further attempt starts. Never touches the probe's easy
  // handle from the calling thread.
  void Stop();
  int32_t GetState() const { return state_.load(); }
  std::shared_future<Result> GetFuture() const { return future_; }

  // One probe attempt against `url`, filling `info`; true when the request
  // completed with status 200 or 350. Runs on the download's task. Needs
  // the options (Start, or SetOptions in tests).
  bool FetchFileInfo(const std::string& url, FileInfo* info);
  // The probe with its retries: attempts until one succeeds, at most
  // fetch_file_info_retry_times + 1 (at least one). A HEAD refused with
  // 403, 405 or 501, or answered with length 0, is followed by a GET of the
  // first byte. Logs "Fetch file size failed." and returns
  // FETCH_FILE_INFO_FAILED when none did; CANCELED once a stop came.
  // With `by_get`, every attempt is that GET of the first byte.
  Result FetchFileInfoWithRetries(const std::string& url, FileInfo* info, bool by_get = false);
  // Why the last failed request of this download failed (any thread).
  TransferError GetLastError() const;
  // The file the last successful run's hash check read (valid only then).
  CheckedFile GetCheckedFile() const;

  // For callers that probe without Start (tests).
  void SetOptions(Options* options) { options_ = options; }

 private:
  Result Download();
  // One probe, plan and transfer; Download repeats it once for a changed
  // file, then probing with a GET (`after_change`).
  Result DownloadOnce(bool after_change);
  // Probes where the interrupted download's index says its redirect chain
  // ended; true when the same file (size, validators) is still there.
  bool ProbeRecordedAddress(FileInfo* info);
  // A failed write or another version of the file ends the transfers.
  bool RunBroken() const;
  // Slices whose transfer is in the multi handle.
  int RunningSlices() const;
  // Whether `slice` was refused by the redirect target as signed addresses
  // are once they expire (403, 404, 410), and the URL may be probed again.
  bool AddressExpired(const Slice& slice) const;
  // Probes the URL once more when a slice asked for it: the same file at a
  // new address carries on there, another file ends the run as changed.
  void ReprobeOriginal();
  // Resumes transfers the speed limit paused while it allows; the wait in
  // milliseconds until it allows more when some stay paused, else -1.
  int64_t ResumePausedSlices();
  // The transfer stage: every slice through one multi handle, then the
  // finish sequence (transfer_loop.cc).
  Result TransferLoop();
  // Starts idle slices (or the first failed one) while fewer than
  // thread_num transfers run; updates `running`. False when none started.
  bool StartMoreSlices(CURLM* multi, int* running);
  // Handles finished transfers and starts new ones until no slot can be filled.
  void RefillSlices(CURLM* multi, int* running);
  void ProcessFinishedSlices();
  // Carries out the judge's verdict on a finished try of `slice`.
  void ApplyVerdict(Slice& slice, const TryOutcome& outcome, const Verdict& verdict, CURL* easy);
  // Whether a failed slice with tries left waits for its pause to end.
  bool RetryPending() const;
  bool StopWanted() const;
  // Stop or the user's stop event, whether or not a run is active.
  bool ProbeStopWanted() const;
  // The multi handle the loop waits on, published for WakeTransferLoop.
  void SetMulti(CURLM* multi);
  // Ends the loop's wait for socket activity at once (any thread).
  void WakeTransferLoop();

  enum class ProbeMethod { kHead, kWholeGet, kRangeGet };
  // One attempt; `status` gets the final HTTP status (0 when none came).
  bool ProbeOnce(const std::string& url, FileInfo* info, ProbeMethod method, long* status);
  // Reads the answer to "Range: bytes=0-0": the total of a 206, the length
  // of a 200 (which also says ranges are out), or an empty file's 416.
  bool AcceptRangeProbe(long status, FileInfo* info);
  // The download's share handle, made on first use.
  CURLSH* Share();
  void RecordError(const TransferError& error);
  // The one place the state changes, logged like every other step: to `to`
  // from any state, or only from `only_from` (then false when it was not).
  bool SetState(EngineState to, int32_t only_from = -1);

  // libcurl progress callback of the probe: aborts the attempt once a stop
  // asked for it.
  static int ProbeProgressCallback(void* user_data, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  std::shared_future<Result> future_;
  Options* options_ = nullptr;
  std::shared_ptr<SliceManager> slice_manager_;
  // The attempt's reporters: their threads end when these are reset.
  std::unique_ptr<ProgressHandler> progress_handler_;
  std::unique_ptr<SpeedHandler> speed_handler_;
  std::unique_ptr<BackOff> back_off_;  // the transfer loop's, download's task only
  size_t resume_turn_ = 0;             // where ResumePausedSlices starts its round
  bool reprobe_wanted_ = false;        // a slice asks for ReprobeOriginal
  int reprobes_ = 0;                   // ReprobeOriginal's runs in this run
  int stalls_ = 0;                     // stalled tries since a slice last finished
  CURLM* multi_ = nullptr;             // written under multi_mutex_ by the download's task
  std::mutex multi_mutex_;
  // Declared before the handles that use it, so it goes after them.
  Http::ShareHandle share_;
  Http::Easy probe_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pause_{false};
  std::atomic<int32_t> state_{ENGINE_IDLE};  // an EngineState; changed by SetState only
  // Pause and Resume act only while a slice manager exists.
  std::atomic<bool> has_manager_{false};
  mutable std::mutex error_mutex_;
  TransferError last_error_;  // under error_mutex_
  // The ways to the server, planned once per run by the probe (download's
  // task only); the route that answered the probe serves the slices.
  Http::ProxyPlan proxy_plan_;
  size_t proxy_route_ = 0;
  bool proxy_planned_ = false;
  CURLcode last_probe_code_ = CURLE_OK;
  CheckedFile checked_file_;  // under error_mutex_
};

}  // namespace quern
