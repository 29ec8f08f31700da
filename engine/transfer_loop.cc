// The transfer loop: every slice transfer of a download through one libcurl
// multi handle, on the download's task.
#include <chrono>
#include <memory>

#include "engine/entry_handler.h"
#include "engine/output_log.h"
#include "engine/progress_handler.h"
#include "engine/shares.h"
#include "engine/slice_manager.h"
#include "engine/speed_handler.h"
#include "net/curl_handles.h"

namespace quern {

namespace {

constexpr int kPausePollMs = 50;
// Longest wait for socket activity; Stop wakes the wait at once.
constexpr int kMaxPollMs = 1000;
// A smaller cache saves no writes worth having; such a slice writes directly.
constexpr int64_t kMinCacheShare = 256 * 1024;
// A split gives each half at least this much: a smaller piece saves less
// time than its request and the dropped connection of the cut transfer cost.
constexpr int64_t kMinSplitPiece = 2 * 1024 * 1024;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void EntryHandler::SetMulti(CURLM* multi) {
  std::lock_guard<std::mutex> lock(multi_mutex_);
  multi_ = multi;
}

void EntryHandler::WakeTransferLoop() {
  std::lock_guard<std::mutex> lock(multi_mutex_);
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

bool EntryHandler::StartMoreSlices(CURLM* multi, int* running) {
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  const int before = *running;
  const int idle = slice_manager_->IdleSliceCount();
  int active = before;
  bool failed_considered = false;
  while (active < options_->thread_num) {
    std::shared_ptr<Slice> slice = slice_manager_->GetSlice(IDLE);
    if (!slice && !failed_considered) {
      // Only the first failed slice in list order is considered, once a pass.
      failed_considered = true;
      slice = slice_manager_->GetSlice(DOWNLOAD_FAILED);
      if (slice && slice->GetFailedTimes() >= options_->slice_max_failed_times) slice.reset();
    }
    // Nothing left to start: take half of the largest remainder, so no
    // connection idles while another still has far to go.
    if (!slice) slice = slice_manager_->SplitLargestRunning(kMinSplitPiece);
    if (!slice) break;
    slice->SetStatus(SELECTED);
    const int shares = SliceShares(options_->thread_num, before, idle, active - before);
    // Never more cache than the configured total is held at once, whatever
    // the shares of slices started earlier were.
    const int64_t cache_share =
        CacheShare(options_->disk_cache_size, shares, slice_manager_->GetCachePool().Outstanding(),
                   kMinCacheShare);
    const int32_t speed_share = SpeedShare(options_->max_download_speed, options_->thread_num);
    const Result started = slice->Start(multi, cache_share, speed_share);
    if (started == SUCCESSED) {
      ++active;
      OutputLog(verbose, "[quern] Slice<%d> start downloading.\n", slice->GetIndex());
    } else {
      OutputLog(verbose, "[quern] Slice<%d> start downloading failed: %s.\n", slice->GetIndex(),
                GetResultString(started));
    }
  }
  if (active == before) return false;
  curl_multi_perform(multi, running);
  return true;
}

void EntryHandler::RefillSlices(CURLM* multi, int* running) {
  // On loopback a reused connection can finish a short transfer within the
  // perform that started it: handle those ends before the loop tests
  // `running`, or the loop would end with slices still to do.
  do {
    ProcessFinishedSlices();
  } while (StartMoreSlices(multi, running) && *running < options_->thread_num);
}

void EntryHandler::ProcessFinishedSlices() {
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  slice_manager_->CollapseToStream(multi_);
  CURLMsg* message;
  int left = 0;
  while ((message = curl_multi_info_read(multi_, &left)) != nullptr) {
    if (message->msg != CURLMSG_DONE) continue;
    const std::shared_ptr<Slice> slice = slice_manager_->GetSliceByHandle(message->easy_handle);
    if (!slice) continue;
    const CURLcode code = message->data.result;
    if (code == CURLE_OK && slice->CheckReplyAtEnd()) {
      if (slice->IsCompleted() || slice->Remaining() == -1) {
        slice->SetStatus(DOWNLOADED);
      } else if (slice->TransferredThisStart() > 0) {
        // A shorter reply than asked for: the rest comes with a new request.
        OutputLog(verbose, "[quern] Slice<%d> ended short, %lld bytes left.\n", slice->GetIndex(),
                  static_cast<long long>(slice->Remaining()));
        slice->SetStatus(IDLE);
      } else {
        OutputLog(verbose, "[quern] Slice<%d> download failed: no data.\n", slice->GetIndex());
        slice->SetStatus(DOWNLOAD_FAILED);
        slice->IncreaseFailedTimes();
      }
    } else if (slice->IsCompleted()) {
      // Every byte arrived; what failed came after them.
      slice->SetStatus(DOWNLOADED);
    } else {
      OutputLog(verbose, "[quern] Slice<%d> download failed %ld(%s).\n", slice->GetIndex(),
                static_cast<long>(code), curl_easy_strerror(code));
      slice->SetStatus(DOWNLOAD_FAILED);
      slice->IncreaseFailedTimes();
    }
    if (slice->GetStatus() == DOWNLOAD_FAILED) {
      const long refused = slice->RefusedStatus();
      RecordError(
          {refused != 0 ? 0 : static_cast<int>(code), refused,
           refused != 0 || code == CURLE_OK ? std::string() : std::string(slice->ErrorText())});
    }
    slice->Stop(multi_);
  }
}

Result EntryHandler::TransferLoop() {
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  Http::MultiHandle multi(curl_multi_init());
  if (!multi) {
    OutputLog(verbose, "[quern] curl_multi_init failed.\n");
    return INIT_CURL_MULTI_FAILED;
  }
  // One connection per slice: no HTTP/2 streams sharing a connection.
  curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  SetMulti(multi.get());

  OutputLog(
      verbose, "[quern] Disk cache per slice: %ld.\n",
      static_cast<long>(options_->disk_cache_size /
                        SliceShares(options_->thread_num, 0, slice_manager_->IdleSliceCount(), 0)));
  OutputLog(verbose, "[quern] Max speed per slice: %ld.\n",
            static_cast<long>(SpeedShare(options_->max_download_speed, options_->thread_num)));
  slice_manager_->StartHashAlong();
  int running = 0;
  if (!StartMoreSlices(multi.get(), &running)) {
    OutputLog(verbose, "[quern] No available slice.\n");
    SetMulti(nullptr);
    return UNKNOWN_ERROR;
  }

  if (options_->progress_functor) {
    progress_handler_ = std::make_shared<ProgressHandler>(options_, slice_manager_);
  }
  if (options_->speed_functor) {
    speed_handler_ = std::make_shared<SpeedHandler>(slice_manager_->GetTotalDownloaded(), options_,
                                                    slice_manager_);
  }

  OutputLog(verbose, "[quern] Start downloading.\n");
  // A short transfer on a reused connection can end within the perform that
  // started it: handle such ends before the first wait, which would
  // otherwise sit out its whole time-out with nothing left to wait for.
  RefillSlices(multi.get(), &running);
  int64_t last_save = NowMs();
  while (running > 0 || pause_.load()) {
    if (pause_.load()) {
      while (!options_->stop_event.Wait(kPausePollMs) &&
             !(options_->user_stop_event != nullptr && options_->user_stop_event->IsSet()) &&
             pause_.load()) {
      }
    }
    if (StopWanted()) break;
    if (NowMs() - last_save >= options_->index_update_interval) {
      slice_manager_->SaveProgressInBackground();
      last_save = NowMs();
    }
    long timeout = -1;
    curl_multi_timeout(multi.get(), &timeout);
    if (timeout < 0 || timeout > kMaxPollMs) timeout = kMaxPollMs;
    const CURLMcode polled =
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(timeout), nullptr);
    if (polled != CURLM_OK) {
      OutputLog(verbose, "[quern] curl_multi_poll failed, code: %ld(%s).\n",
                static_cast<long>(polled), curl_multi_strerror(polled));
      break;
    }
    curl_multi_perform(multi.get(), &running);
    if (slice_manager_->CollapsePending()) {
      slice_manager_->CollapseToStream(multi.get());
      curl_multi_perform(multi.get(), &running);
    }
    if (running < options_->thread_num) RefillSlices(multi.get(), &running);
  }

  OutputLog(verbose, "[quern] Downloading end.\n");
  Result result = slice_manager_->Finish(true, multi.get());
  SetMulti(nullptr);
  multi.reset();
  SetState(ENGINE_IDLE);
  if (result == SUCCESSED) {
    OutputLog(verbose, "[quern] All success!\n");
  } else if (StopWanted()) {
    result = CANCELED;
  }
  return result;
}

}  // namespace quern
