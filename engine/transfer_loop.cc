// The transfer loop: every slice transfer of a download through one libcurl
// multi handle, on the download's task.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/address_text.h"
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
#include "engine/try_judge.h"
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
// A slow connection's tail smaller than this stays with it.
constexpr int64_t kMinTailPiece = 128 * 1024;
// The pauses before a slice's later tries add up to this: an outage of a
// restart or a dropped link is waited out, a server that stays away ends
// the run within it.
constexpr int64_t kRetryWindowMs = 30000;
// Stalled tries a run forgives (or twice the connections, when more) before
// every further stall fails its slice; a finished slice renews the budget.
constexpr int kMinStallBudget = 8;
// Signed addresses that expire are fetched anew from the URL this often in
// a run at most: an address that keeps expiring at once ends the run.
constexpr int kMaxReprobes = 8;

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
  return (status == 403 || status == 404 || status == 410) && reprobes_ < kMaxReprobes &&
         !slice_manager_->GetRedirectUrl().empty();
}

void EntryHandler::ReprobeOriginal() {
  if (!reprobe_wanted_ || reprobes_ >= kMaxReprobes) return;
  reprobe_wanted_ = false;
  ++reprobes_;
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
  OutputLog(verbose, "[quern] The URL now leads to %s.\n",
            AddressForLog(info.redirect_url).c_str());
  slice_manager_->SetRedirectUrl(info.redirect_url);
}

bool EntryHandler::RetryPending() const {
  return slice_manager_->RetryWaitMs(options_->slice_max_failed_times, NowMs()) >= 0;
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
      // One failed slice a pass, the first whose pause is over.
      failed_considered = true;
      slice = slice_manager_->GetRetrySlice(options_->slice_max_failed_times, NowMs());
    }
    // Nothing left to start: take half of the largest remainder, so no
    // connection idles while another still has far to go.
    if (!slice) slice = slice_manager_->SplitLargestRunning(kMinSplitPiece);
    // Then a slow connection's tail, however small, to one at the best pace.
    if (!slice) slice = slice_manager_->SplitSlowTail(kMinTailPiece, NowMs());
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
    TryOutcome outcome;
    outcome.code = code;
    outcome.reply_accepted = slice->CheckReplyAtEnd();
    // A reply whose framing broke may have handed over anything: none of
    // its bytes stay, and none counts as progress.
    if (outcome.reply_accepted && DistrustsBytes(code, slice->ReplyChunked())) {
      OutputLog(verbose, "[quern] Slice<%d> reply broke off (%s): its %lld bytes are dropped.\n",
                slice->GetIndex(), curl_easy_strerror(code),
                static_cast<long long>(slice->TransferredThisStart()));
      slice->DistrustReply();
      outcome.distrusted = true;
    }
    outcome.cut_without_close = code == CURLE_OK && slice->CutWithoutCloseNotify();
    if (outcome.cut_without_close) {
      OutputLog(verbose, "[quern] Slice<%d> reply ended without the TLS close: cut short.\n",
                slice->GetIndex());
    }
    outcome.progressed = slice->NoteProgress();
    outcome.completed = slice->IsCompleted();
    outcome.size_unknown = slice->Remaining() == -1;
    outcome.restarts_from_begin = slice->RestartsFromBegin();
    outcome.refused_status = slice->RefusedStatus();
    outcome.address_expired = !outcome.completed && AddressExpired(*slice);
    if (code == CURLE_OPERATION_TIMEDOUT) ++stalls_;
    outcome.stall_budget_spent = stalls_ > std::max(kMinStallBudget, 2 * options_->thread_num);
    if (!outcome.completed && (outcome.refused_status == 503 || outcome.refused_status == 429)) {
      outcome.busy_counts = back_off_->OnBusy(RunningSlices(), slice->RetryAfter(), NowMs());
    }
    curl_off_t received = 0;
    curl_easy_getinfo(message->easy_handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
    OutputLog(verbose, "[quern] Slice<%d> try received %lld bytes.\n", slice->GetIndex(),
              static_cast<long long>(received));
    const Verdict verdict = JudgeTry(outcome);
    ApplyVerdict(*slice, outcome, verdict, message->easy_handle);
    slice->Stop(multi_);
  }
}

void EntryHandler::ApplyVerdict(Slice& slice, const TryOutcome& outcome, const Verdict& verdict,
                                CURL* easy) {
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  const CURLcode code = outcome.code;
  if (verdict.status == DOWNLOADED) {
    stalls_ = 0;  // a crawl never finishes a slice
    slice_manager_->NotePace(slice.BytesPerSecond(NowMs(), 1));
  }
  if (verdict.reprobe) {
    // A signed address that expired: the URL is probed again at the top of
    // the loop, and the slice goes on from there.
    OutputLog(verbose, "[quern] Slice<%d> refused by the redirect target (%ld).\n",
              slice.GetIndex(), slice.RefusedStatus());
    reprobe_wanted_ = true;
  }
  if (verdict.busy) {
    OutputLog(verbose, "[quern] Slice<%d> server busy (%ld): waiting %lld ms, %d connections.\n",
              slice.GetIndex(), slice.RefusedStatus(),
              static_cast<long long>(back_off_->WaitLeftMs(NowMs())), back_off_->Allowed());
  }
  std::string short_text;
  if (verdict.short_end && verdict.status == IDLE) {
    OutputLog(verbose, "[quern] Slice<%d> ended short, %lld bytes left.\n", slice.GetIndex(),
              static_cast<long long>(slice.Remaining()));
  } else if (verdict.short_end) {
    OutputLog(verbose, "[quern] Slice<%d> download failed: the reply ended %lld bytes short.\n",
              slice.GetIndex(), static_cast<long long>(slice.Remaining()));
    short_text = "the server's reply ended " + std::to_string(slice.Remaining()) +
                 " bytes short of the announced size";
  } else if (verdict.status == DOWNLOAD_FAILED ||
             (verdict.status == IDLE && code != CURLE_OK && !verdict.reprobe && !verdict.busy)) {
    OutputLog(verbose, "[quern] Slice<%d> download failed %ld(%s).\n", slice.GetIndex(),
              static_cast<long>(code), curl_easy_strerror(code));
  }
  switch (verdict.failures) {
    case Verdict::Failures::kKeep:
      break;
    case Verdict::Failures::kForgive:
      slice.SetFailedTimes(verdict.status == DOWNLOAD_FAILED ? 1 : 0);
      break;
    case Verdict::Failures::kCount:
      slice.SetFailedTimes(slice.GetFailedTimes() + 1);
      break;
    case Verdict::Failures::kExhaust:
      OutputLog(verbose, "[quern] Slice<%d> stalled once too often in this run.\n",
                slice.GetIndex());
      slice.SetFailedTimes(std::max(slice.GetFailedTimes() + 1, options_->slice_max_failed_times));
      break;
  }
  int64_t pause = 0;
  if (verdict.pause) {
    pause = RetryPauseMs(slice.GetFailedTimes(), options_->slice_max_failed_times, kRetryWindowMs);
    if (pause > 0 && slice.GetFailedTimes() < options_->slice_max_failed_times) {
      OutputLog(verbose, "[quern] Slice<%d> tries again in %lld ms.\n", slice.GetIndex(),
                static_cast<long long>(pause));
    }
  }
  slice.SetRetryAt(NowMs() + pause);
  slice.SetStatus(verdict.status);
  if (verdict.status == DOWNLOAD_FAILED) {
    const long refused = slice.RefusedStatus();
    RecordError(DescribeFailure(easy, code, refused,
                                refused != 0       ? slice.RefusalText()
                                : code == CURLE_OK ? short_text
                                                   : std::string(slice.ErrorText())));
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
  reprobes_ = 0;
  stalls_ = 0;
  int running = 0;
  if (!StartMoreSlices(multi.get(), &running)) {
    OutputLog(verbose, "[quern] No available slice.\n");
    SetMulti(nullptr);
    return UNKNOWN_ERROR;
  }

  // A reporter that cannot start costs the reports, not the download.
  if (options_->progress_functor) {
    progress_handler_ = ProgressHandler::Start(options_, slice_manager_);
    if (!progress_handler_) OutputLog(verbose, "[quern] The progress reporter did not start.\n");
  }
  if (options_->speed_functor) {
    speed_handler_ =
        SpeedHandler::Start(slice_manager_->GetTotalDownloaded(), options_, slice_manager_);
    if (!speed_handler_) OutputLog(verbose, "[quern] The speed reporter did not start.\n");
  }

  OutputLog(verbose, "[quern] Start downloading.\n");
  // A short transfer on a reused connection can end within the perform that
  // started it: handle such ends before the first wait, which would
  // otherwise sit out its whole time-out with nothing left to wait for.
  RefillSlices(multi.get(), &running);
  int64_t last_save = NowMs();
  // A busy server's wait may leave nothing running for a while.
  while (running > 0 || pause_.load() ||
         ((back_off_->Pending() || RetryPending()) && !RunBroken())) {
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
    const int64_t retry_wait =
        slice_manager_->RetryWaitMs(options_->slice_max_failed_times, NowMs());
    if (retry_wait >= 0) timeout = std::max<long>(1, std::min<long>(timeout, retry_wait));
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
    if (running == 0 && !back_off_->Waiting(NowMs()) && !RetryPending() && !pause_.load()) break;
  }

  OutputLog(verbose, "[quern] Downloading end.\n");
  // The reporters belong to this attempt: none outlives it.
  speed_handler_.reset();
  progress_handler_.reset();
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
