// The transfer loop: every slice transfer of a download through one libcurl
// multi handle, on the download's task.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/back_off.h"
#include "engine/entry_handler.h"
#include "engine/output_log.h"
#include "engine/progress_handler.h"
#include "engine/shares.h"
#include "engine/slice_manager.h"
#include "engine/slice_reply.h"
#include "engine/speed_handler.h"
#include "engine/speed_limiter.h"
#include "engine/transfer_setup.h"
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

int EntryHandler::RunningSlices() const {
  int running = 0;
  for (const auto& slice : slice_manager_->GetSlices()) {
    if (slice && slice->GetStatus() == DOWNLOADING) ++running;
  }
  return running;
}

int64_t EntryHandler::ResumePausedSlices() {
  SpeedLimiter* limiter = slice_manager_->Limiter();
  if (limiter == nullptr) return -1;
  const std::vector<std::shared_ptr<Slice>>& slices = slice_manager_->GetSlices();
  bool any_paused = false;
  // Round the list from a moving start, so every transfer gets its turn.
  const size_t count = slices.size();
  for (size_t i = 0; i < count; ++i) {
    const std::shared_ptr<Slice>& slice = slices[(resume_turn_ + i) % count];
    if (!slice || !slice->Paused() || slice->GetStatus() != DOWNLOADING) continue;
    if (limiter->WaitMs(NowMs()) > 0) {
      any_paused = true;
      break;
    }
    slice->Unpause();  // may take the bucket and pause again at once
    any_paused = any_paused || slice->Paused();
  }
  if (count > 0) resume_turn_ = (resume_turn_ + 1) % count;
  return any_paused ? std::max<int64_t>(1, limiter->WaitMs(NowMs())) : -1;
}

bool EntryHandler::AddressExpired(const Slice& slice) const {
  const long status = slice.RefusedStatus();
  return (status == 403 || status == 404 || status == 410) && !reprobed_ &&
         !slice_manager_->GetRedirectUrl().empty();
}

void EntryHandler::ReprobeOriginal() {
  if (!reprobe_wanted_ || reprobed_) return;
  reprobe_wanted_ = false;
  reprobed_ = true;
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  FileInfo info;
  if (FetchFileInfoWithRetries(options_->url, &info) != SUCCESSED) {
    OutputLog(verbose, "[quern] Probing the URL again failed.\n");
    return;  // the slices fail at the old address and count as usual
  }
  if (info.file_size != slice_manager_->GetFileSize() ||
      ValidatorsChanged(slice_manager_->GetEtag(), slice_manager_->GetLastModified(), info.etag,
                        info.last_modified)) {
    slice_manager_->OnRemoteChanged();
    return;
  }
  OutputLog(verbose, "[quern] The URL now leads to %s.\n", info.redirect_url.c_str());
  slice_manager_->SetRedirectUrl(info.redirect_url);
}

bool EntryHandler::RunBroken() const {
  return slice_manager_->WriteFailed() || slice_manager_->RemoteChanged();
}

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
  if (RunBroken() || back_off_->Waiting(NowMs())) return false;
  const int before = *running;
  const int allowed = std::min(options_->thread_num, back_off_->Allowed());
  const int idle = slice_manager_->IdleSliceCount();
  int active = before;
  bool failed_considered = false;
  while (active < allowed) {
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
    const Result started = slice->Start(multi, cache_share);
    if (started == SUCCESSED) {
      ++active;
      OutputLog(verbose, "[quern] Slice<%d> start downloading.\n", slice->GetIndex());
    } else {
      OutputLog(verbose, "[quern] Slice<%d> start downloading failed: %s.\n", slice->GetIndex(),
                GetResultString(started));
    }
  }
  if (active == before) return false;
  back_off_->OnStarted();
  curl_multi_perform(multi, running);
  return true;
}

void EntryHandler::RefillSlices(CURLM* multi, int* running) {
  // On loopback a reused connection can finish a short transfer within the
  // perform that started it: handle those ends before the loop tests
  // `running`, or the loop would end with slices still to do.
  do {
    ProcessFinishedSlices();
    // Before a refused slice starts again at the address that refused it.
    ReprobeOriginal();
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
    const bool progressed = slice->NoteProgress();
    std::string short_text;
    if (code == CURLE_OK && slice->CheckReplyAtEnd()) {
      if (slice->IsCompleted() || slice->Remaining() == -1) {
        slice->SetStatus(DOWNLOADED);
      } else if (progressed && !slice->RestartsFromBegin()) {
        // A shorter reply than asked for: the rest comes with a new request.
        OutputLog(verbose, "[quern] Slice<%d> ended short, %lld bytes left.\n", slice->GetIndex(),
                  static_cast<long long>(slice->Remaining()));
        slice->ForgiveFailures();
        slice->SetStatus(IDLE);
      } else {
        // Nothing new, or a stream that can only start over: every such
        // end is a failed try, so a server that always ends short fails.
        OutputLog(verbose, "[quern] Slice<%d> download failed: the reply ended %lld bytes short.\n",
                  slice->GetIndex(), static_cast<long long>(slice->Remaining()));
        short_text = "the server's reply ended " + std::to_string(slice->Remaining()) +
                     " bytes short of the announced size";
        slice->SetStatus(DOWNLOAD_FAILED);
        slice->CountFailure(progressed);
      }
    } else if (slice->IsCompleted()) {
      // Every byte arrived; what failed came after them.
      slice->SetStatus(DOWNLOADED);
    } else if (AddressExpired(*slice)) {
      // A signed address that expired: the URL is probed again once, at
      // the top of the loop, and the slice goes on from there.
      OutputLog(verbose, "[quern] Slice<%d> refused by the redirect target (%ld).\n",
                slice->GetIndex(), slice->RefusedStatus());
      reprobe_wanted_ = true;
      slice->SetStatus(IDLE);
    } else if (slice->RefusedStatus() == 503 || slice->RefusedStatus() == 429) {
      // Busy: wait, then go on with fewer connections. Only a busy answer
      // at one connection is a failed try.
      const bool counts = back_off_->OnBusy(RunningSlices(), slice->RetryAfter(), NowMs());
      OutputLog(verbose, "[quern] Slice<%d> server busy (%ld): waiting %lld ms, %d connections.\n",
                slice->GetIndex(), slice->RefusedStatus(),
                static_cast<long long>(back_off_->WaitLeftMs(NowMs())), back_off_->Allowed());
      if (counts || progressed) {
        slice->SetStatus(DOWNLOAD_FAILED);
        slice->CountFailure(progressed);
      } else {
        slice->SetStatus(IDLE);
      }
    } else {
      OutputLog(verbose, "[quern] Slice<%d> download failed %ld(%s).\n", slice->GetIndex(),
                static_cast<long>(code), curl_easy_strerror(code));
      slice->SetStatus(DOWNLOAD_FAILED);
      slice->CountFailure(progressed);
    }
    if (slice->GetStatus() == DOWNLOAD_FAILED) {
      const long refused = slice->RefusedStatus();
      RecordError(DescribeFailure(message->easy_handle, code, refused,
                                  refused != 0       ? slice->RefusalText()
                                  : code == CURLE_OK ? short_text
                                                     : std::string(slice->ErrorText())));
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
  OutputLog(verbose, "[quern] Max speed: %ld, shared by the running transfers.\n",
            static_cast<long>(options_->max_download_speed));
  slice_manager_->SetSpeedLimit(options_->max_download_speed, NowMs());
  slice_manager_->StartHashAlong();
  back_off_ = std::make_unique<BackOff>(options_->thread_num);
  reprobe_wanted_ = false;
  reprobed_ = false;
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
  // A busy server's wait may leave nothing running for a while.
  while (running > 0 || pause_.load() || (back_off_->Pending() && !RunBroken())) {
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
    if (back_off_->Waiting(NowMs())) {
      timeout = std::max<long>(1, std::min<long>(timeout, back_off_->WaitLeftMs(NowMs())));
    }
    const int64_t limit_wait = ResumePausedSlices();
    if (limit_wait >= 0) timeout = std::max<long>(1, std::min<long>(timeout, limit_wait));
    const CURLMcode polled =
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(timeout), nullptr);
    if (polled != CURLM_OK) {
      OutputLog(verbose, "[quern] curl_multi_poll failed, code: %ld(%s).\n",
                static_cast<long>(polled), curl_multi_strerror(polled));
      break;
    }
    curl_multi_perform(multi.get(), &running);
    if (RunBroken()) break;
    if (slice_manager_->CollapsePending()) {
      slice_manager_->CollapseToStream(multi.get());
      curl_multi_perform(multi.get(), &running);
    }
    if (running < options_->thread_num) RefillSlices(multi.get(), &running);
    // Nothing left that could start: a pending wait has nothing to wait for.
    if (running == 0 && !back_off_->Waiting(NowMs()) && !pause_.load()) break;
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
