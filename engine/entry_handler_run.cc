// The life cycle of one download and its sequence: probe, plan, transfer,
// finish. The transfer loop itself is in transfer_loop.cc.
#include <future>
#include <system_error>
#include <utility>

#include "common/address_text.h"
#include "engine/entry_handler.h"
#include "engine/file_util.h"
#include "engine/index_file.h"
#include "engine/output_log.h"
#include "engine/progress_handler.h"
#include "engine/side_files.h"
#include "engine/slice_manager.h"
#include "engine/slice_reply.h"
#include "engine/speed_handler.h"

namespace quern {

std::shared_future<Result> EntryHandler::Start(Options* options) {
  options_ = options;
  // Reset here, before the task exists, so a Stop that lands before the task
  // begins is honoured and the state reads "downloading" from the start.
  stop_.store(false);
  pause_.store(false);
  proxy_planned_ = false;
  SetState(ENGINE_DOWNLOADING);
  options_->stop_event.Reset();
  try {
    future_ = std::async(std::launch::async, [this] { return Run(); }).share();
  } catch (const std::system_error&) {
    // No task could start: the run ends here, told as every run's end is.
    OutputLog(options_->verbose_functor, "[quern] The download's task did not start.\n");
    std::promise<Result> ended;
    ended.set_value(UNKNOWN_ERROR);
    future_ = ended.get_future().share();
    SetState(ENGINE_IDLE);
    options_->stop_event.Set();
    if (options_->result_functor) {
      try {
        options_->result_functor(UNKNOWN_ERROR);
      } catch (...) {
      }
    }
  }
  return future_;
}

Result EntryHandler::Run() {
  const Result result = Download();
  SetState(ENGINE_IDLE);
  options_->stop_event.Set();
  speed_handler_.reset();
  progress_handler_.reset();
  has_manager_.store(false);
  if (slice_manager_) {
    {
      std::lock_guard<std::mutex> lock(error_mutex_);
      checked_file_ = result == SUCCESSED ? slice_manager_->checked_file() : CheckedFile();
    }
    slice_manager_->Close();
    slice_manager_.reset();
  }
  // Every easy handle that used the share is gone or detached now.
  if (probe_) curl_easy_setopt(probe_.get(), CURLOPT_SHARE, nullptr);
  share_.reset();
  if (options_->result_functor) {
    try {
      options_->result_functor(result);
    } catch (...) {
      // A caller's exception must not replace the result of the run.
    }
  }
  return result;
}

void EntryHandler::Pause() {
  if (!has_manager_.load()) return;
  if (SetState(ENGINE_PAUSED, ENGINE_DOWNLOADING)) pause_.store(true);
}

void EntryHandler::Resume() {
  if (!has_manager_.load()) return;
  if (SetState(ENGINE_DOWNLOADING, ENGINE_PAUSED)) pause_.store(false);
  WakeTransferLoop();
}

bool EntryHandler::StopWanted() const {
  return stop_.load() || StopRequested(*options_);
}

Result EntryHandler::Download() {
  Result result = DownloadOnce(false);
  if (result == REMOTE_FILE_CHANGED && !StopWanted()) {
    // The file was replaced during the run: once afresh on the new version.
    // A GET answer proved the probe's view stale (a cache in front may still
    // describe the old file), so the fresh probe asks the way ranges do.
    OutputLog(options_->verbose_functor,
              "[quern] The file changed on the server, starting afresh once.\n");
    speed_handler_.reset();
    progress_handler_.reset();
    has_manager_.store(false);
    slice_manager_->Close();
    slice_manager_.reset();
    result = DownloadOnce(true);
  }
  return result;
}

bool EntryHandler::ProbeRecordedAddress(FileInfo* info) {
  IndexRecord record;
  if (IndexFile::Read(SideFiles::IndexPath(options_->target_file_path), &record, nullptr) !=
          SUCCESSED ||
      record.url != AddressWithoutUserInfo(options_->url) || record.redirect_url.empty()) {
    return false;
  }
  // The index keeps no credentials: they go back only to their own host.
  const std::string recorded = WithUserInfoOf(record.redirect_url, options_->url);
  long status = 0;
  if (!ProbeOnce(recorded, info, ProbeMethod::kHead, &status) ||
      info->file_size != record.file_size ||
      ValidatorsChanged(record.etag, record.last_modified, info->etag, info->last_modified,
                        Missing::kChanged)) {
    *info = FileInfo();
    RecordError({});
    return false;
  }
  // Still the same file there: the interrupted download goes on with it.
  if (info->redirect_url.empty()) info->redirect_url = recorded;
  return true;
}

Result EntryHandler::DownloadOnce(bool after_change) {
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  FileInfo info;
  // Mirrors behind one address may each hold their own validators: an
  // interrupted download asks the address it was fetched from first.
  if (!ProbeRecordedAddress(&info)) {
    const Result probed = FetchFileInfoWithRetries(options_->url, &info, after_change);
    if (probed != SUCCESSED) return probed;
  }
  // A stop during the probe ends the run before any file is touched.
  if (StopWanted()) return CANCELED;
  // An empty file (its length confirmed by a GET) goes the same way as any
  // other: a temporary file, the hash check, the move into place.
  if (info.file_size == 0) OutputLog(verbose, "[quern] File size is 0.\n");

  // Tokens and passwords in an address stay out of the log.
  OutputLog(verbose, "[quern] URL: %s.\n", AddressForLog(options_->url).c_str());
  OutputLog(verbose, "[quern] Content MD5: %s.\n", info.content_md5.c_str());
  OutputLog(verbose, "[quern] Redirect URL: %s.\n", AddressForLog(info.redirect_url).c_str());
  OutputLog(verbose, "[quern] Thread number: %d.\n", options_->thread_num);
  OutputLog(verbose, "[quern] Disk Cache Size: %ld.\n",
            static_cast<long>(options_->disk_cache_size));
  OutputLog(verbose, "[quern] Target file path: %s.\n", options_->target_file_path.c_str());

  slice_manager_ = std::make_shared<SliceManager>(options_, info.redirect_url);
  slice_manager_->SetShare(Share());
  slice_manager_->SetProxyRoute(proxy_plan_, proxy_route_);
  slice_manager_->SetRemoteIdentity(info);
  has_manager_.store(true);
  // A server that refuses ranges cannot continue a file part-way: start over.
  if (!info.accept_ranges ||
      slice_manager_->LoadExistSlice(info.file_size, info.content_md5) != SUCCESSED) {
    slice_manager_->SetFileSize(info.file_size);
    slice_manager_->SetContentMd5(info.content_md5);
    const Result made = slice_manager_->MakeSlices(info.accept_ranges);
    if (made != SUCCESSED) return made;
  }

  if (slice_manager_->IsWhole()) {
    OutputLog(verbose, "[quern] All of slices been downloaded.\n");
    const Result finished = slice_manager_->Finish(true, nullptr);
    return finished != SUCCESSED && StopWanted() ? CANCELED : finished;
  }
  return TransferLoop();
}

}  // namespace quern
