/*
 * The facade over one download at a time: it holds the options, checks new settings and starts,
 * and passes control calls to the current EntryHandler. Each setter first goes through
 * ReadyForSettings, so options change only between runs. Start checks its arguments, lets go of
 * the previous handler, stores the new values and creates a handler that works from those same
 * options. A refused start leaves the options and the previous handler untouched.
 */
#include "engine/quern.h"

#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/entry_handler.h"
#include "engine/output_log.h"
#include "platform/file_name.h"

namespace quern {

namespace {

// Delivers a refusal as a started run would: through the functor and a future. The functor runs on
// a thread of its own, and what it throws is dropped, so the future still yields the code. As the
// future comes from std::async, letting go of its last copy waits for the functor to return.
std::shared_future<Result> Refuse(Result code, ResultFunctor on_result) {
  auto tell = [code, functor = std::move(on_result)] {
    if (functor) {
      try {
        functor(code);
      } catch (...) {
      }
    }
    return code;
  };
  try {
    // async gets a copy of `tell`, so the original still holds the functor for the fallback below.
    return std::async(std::launch::async, tell).share();
  } catch (const std::system_error&) {
    // No thread to tell it on: told here, the refusal stands all the same.
    std::promise<Result> told;
    told.set_value(tell());
    return told.get_future().share();
  }
}

}  // namespace

Quern::Quern() : options_(std::make_unique<Options>()) {}

Quern::~Quern() {
  // The handler was given a plain pointer to the options, so it is let go while they still stand
  // whole.
  options_->entry_handler.reset();
}

// Refuses while a run is active. State 0 alone is not enough, because the run's task may still be
// finishing and reading the options, so its future is waited for. A setter can therefore block for
// a moment after a run.
Result Quern::ReadyForSettings() {
  const std::shared_ptr<EntryHandler>& handler = options_->entry_handler;
  if (!handler) return SUCCESSED;
  if (handler->GetState() != 0) return ALREADY_DOWNLOADING;
  const std::shared_future<Result> future = handler->GetFuture();
  if (future.valid()) future.wait();
  return SUCCESSED;
}

Result Quern::SetThreadNum(int32_t thread_num) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  // Zero and negative counts become 1, but a count above 100 is refused and the old value kept: 0
  // stores 1, 101 stores nothing.
  if (thread_num <= 0) thread_num = 1;
  if (thread_num > 100) return INVALID_THREAD_NUM;
  options_->thread_num = thread_num;
  return SUCCESSED;
}

Result Quern::SetHashVerifyPolicy(HashVerifyPolicy policy, HashType type,
                                  const std::string& value) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  options_->hash_verify_policy = policy;
  options_->hash_type = type;
  options_->hash_value = value;
  return SUCCESSED;
}

Result Quern::SetMaxDownloadSpeed(int32_t bytes_per_second) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  // Zero and negative values all become -1, the one value for no limit.
  options_->max_download_speed = bytes_per_second > 0 ? bytes_per_second : -1;
  return SUCCESSED;
}

Result Quern::SetDiskCacheSize(int32_t bytes) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  options_->disk_cache_size = bytes > 0 ? bytes : 0;
  return SUCCESSED;
}

Result Quern::SetLowSpeedLimit(int32_t bytes_per_second, int32_t seconds) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  // The two values only work as a pair, so either one being zero or negative turns the check off:
  // (1024, 0) stores -1 and 0.
  if (bytes_per_second <= 0 || seconds <= 0) {
    options_->low_speed_limit = -1;
    options_->low_speed_time = 0;
  } else {
    options_->low_speed_limit = bytes_per_second;
    options_->low_speed_time = seconds;
  }
  return SUCCESSED;
}

Result Quern::SetSlicePolicy(int32_t policy, int64_t value) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  // Policy 0 takes any value and stores 0 for it. A slice size has no upper bound here, while a
  // slice count must be 1 to 10000, so (2, 10001) is refused and the old policy stays.
  const bool valid =
      policy == 0 || (policy == 1 && value >= 1) || (policy == 2 && value >= 1 && value <= 10000);
  if (!valid) return INVALID_SLICE_POLICY;
  options_->slice_policy = policy;
  options_->slice_policy_value = policy == 0 ? 0 : value;
  return SUCCESSED;
}

Result Quern::SetFetchFileInfoRetryTimes(int32_t retry_times) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  if (retry_times < 0 || retry_times > 100) return INVALID_FETCH_FILE_INFO_RETRY_TIMES;
  options_->fetch_file_info_retry_times = retry_times;
  return SUCCESSED;
}

Result Quern::SetNetworkConnTimeout(int32_t milliseconds) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  if (milliseconds <= 0) return INVALID_NETWORK_CONN_TIMEOUT;
  // Sets the probe's timeout alone; SetConnectTimeout sets the slices' too. Called after it, this
  // one overrides only the probe's half.
  options_->network_conn_timeout = milliseconds;
  return SUCCESSED;
}

Result Quern::SetConnectTimeout(int32_t milliseconds) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  if (milliseconds <= 0) return INVALID_NETWORK_CONN_TIMEOUT;
  options_->network_conn_timeout = milliseconds;
  options_->transfer_conn_timeout = milliseconds;
  return SUCCESSED;
}

Result Quern::SetNetrc(bool use, const std::string& file) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  options_->use_netrc = use;
  // Switching netrc off also forgets the file name, so switching it on again needs the name once
  // more.
  options_->netrc_file = use ? file : std::string();
  return SUCCESSED;
}

Result Quern::SetHeaderFunctor(HeaderFunctor functor) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  options_->header_functor = std::move(functor);
  return SUCCESSED;
}

Result Quern::SetRequestHeaders(const std::map<std::string, std::string>& headers) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  options_->request_headers = headers;
  return SUCCESSED;
}

Result Quern::SetUserAgent(const std::string& user_agent) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  options_->user_agent = user_agent;
  return SUCCESSED;
}

Result Quern::SetSystemProxy(bool use) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  options_->use_system_proxy = use;
  return SUCCESSED;
}

Result Quern::SetVerboseFunctor(VerboseOutputFunctor functor) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  options_->verbose_functor = std::move(functor);
  return SUCCESSED;
}

Result Quern::SetUserStopEvent(Event* event) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  // Only the pointer is kept, so the event must outlive each run that polls it. Null takes it away
  // again.
  options_->user_stop_event = event;
  return SUCCESSED;
}

Result Quern::SetIndexUpdateInterval(int32_t milliseconds) {
  if (Result ready = ReadyForSettings(); ready != SUCCESSED) return ready;
  // Clamped rather than refused: 50 becomes 100, and 4000000 becomes 3600000, one hour.
  options_->index_update_interval =
      milliseconds < 100 ? 100 : (milliseconds > 3600000 ? 3600000 : milliseconds);
  return SUCCESSED;
}

std::shared_future<Result> Quern::Start(const std::string& url, const std::string& target_file_path,
                                        ResultFunctor on_result, ProgressFunctor on_progress,
                                        SpeedFunctor on_speed) {
  // A reference to the member, not a copy, so it does not keep the old handler alive past the
  // reset below.
  const std::shared_ptr<EntryHandler>& current = options_->entry_handler;
  if (current && current->GetState() != 0) return Refuse(ALREADY_DOWNLOADING, std::move(on_result));
  if (url.empty()) return Refuse(INVALID_URL, std::move(on_result));
  // Without a name there is nowhere to put the file; refuse before fetching it.
  if (target_file_path.empty()) return Refuse(INVALID_TARGET_FILE_PATH, std::move(on_result));
  // A name the folder cannot hold would fail only after the probe, at the
  // temporary file: refuse it before any request, and say why.
  size_t cut = target_file_path.size();
  while (cut > 0 && !platform::IsPathSeparator(target_file_path[cut - 1])) --cut;
  // `cut` is where the last path component begins. For "/tmp/a.bin" it is 5, giving the folder
  // "/tmp/" and the name "a.bin"; a bare "a.bin" gives 0 and the current folder.
  const std::string folder = cut > 0 ? target_file_path.substr(0, cut) : std::string(".");
  const size_t length = platform::FileNameLength(std::string_view(target_file_path).substr(cut));
  const size_t longest = platform::MaxFileNameLength(folder);
  if (length > longest) {
    OutputLog(
        options_->verbose_functor,
        "[quern] The target file name is %llu long; its folder takes names of at most %llu.\n",
        static_cast<unsigned long long>(length), static_cast<unsigned long long>(longest));
    return Refuse(INVALID_TARGET_FILE_PATH, std::move(on_result));
  }

  // The previous run may still be in its tail (reporters, result functor),
  // which reads the options: let it end before anything here changes.
  options_->entry_handler.reset();
  // When the caller passes the stored string itself there is nothing to copy.
  if (&url != &options_->url) options_->url = url;
  options_->target_file_path = target_file_path;
  options_->result_functor = std::move(on_result);
  options_->progress_functor = std::move(on_progress);
  options_->speed_functor = std::move(on_speed);
  // A new handler for each run, so the state, future and last error read below belong to the
  // latest accepted start.
  options_->entry_handler = std::make_shared<EntryHandler>();
  return options_->entry_handler->Start(options_.get());
}

void Quern::Pause() {
  if (options_->entry_handler) options_->entry_handler->Pause();
}

void Quern::Resume() {
  if (options_->entry_handler) options_->entry_handler->Resume();
}

void Quern::Stop() {
  if (options_->entry_handler) options_->entry_handler->Stop();
}

int32_t Quern::GetState() const {
  // 0 also stands for no download started yet.
  return options_->entry_handler ? options_->entry_handler->GetState() : 0;
}

std::string Quern::GetTargetFilePath() const {
  return options_->target_file_path;
}

std::shared_future<Result> Quern::GetFuture() const {
  // Before the first start this is an empty future: test valid() before waiting on it.
  return options_->entry_handler ? options_->entry_handler->GetFuture()
                                 : std::shared_future<Result>();
}

TransferError Quern::GetLastError() const {
  return options_->entry_handler ? options_->entry_handler->GetLastError() : TransferError();
}

CheckedFile Quern::GetCheckedFile() const {
  return options_->entry_handler ? options_->entry_handler->GetCheckedFile() : CheckedFile();
}

}  // namespace quern
