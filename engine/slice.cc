#include "engine/slice.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_state.h"
#include "engine/output_log.h"
#include "engine/slice_manager.h"
#include "engine/slice_reply.h"
#include "engine/target_file.h"
#include "engine/transfer_setup.h"

namespace quern {

namespace {

// libcurl's receive buffer: large reads mean fewer callbacks per megabyte.
constexpr long kReceiveBufferSize = 256 * 1024;
// Under a speed limit libcurl's pauses are only as fine as its reads; a
// large buffer would let each transfer overshoot its share.
constexpr long kLimitedReceiveBufferSize = 16 * 1024;

}  // namespace

Slice::Slice(int32_t index, int64_t begin, int64_t end, int64_t capacity,
             std::shared_ptr<SliceManager> manager)
    : index_(index), begin_(begin), end_(end), capacity_(capacity), manager_(std::move(manager)) {}

Slice::~Slice() {
  FreeDiskCache();
}

Result Slice::FailStart(Result result) {
  transfer_.Release();
  FreeDiskCache();
  SetStatus(START_FAILED);
  return result;
}

void Slice::SetStatus(SliceStatus status) {
  if (status_ == status) return;
  OutputLog(manager_->GetOptions()->verbose_functor, "[quern] Slice<%d> %s -> %s.\n", index_,
            SliceStatusName(status_), SliceStatusName(status));
  status_ = status;
}

Result Slice::Start(CURLM* multi, int64_t disk_cache_size, int32_t max_speed) {
  SetStatus(DOWNLOADING);
  FreeDiskCache();
  if (disk_cache_size > 0) {
    disk_cache_ = manager_->GetCachePool().Acquire(disk_cache_size);
    disk_cache_size_ = disk_cache_.data ? disk_cache_size : 0;
  }
  const Options* options = manager_->GetOptions();
  const VerboseOutputFunctor& verbose = options->verbose_functor;

  transfer_.Release();
  if (!transfer_.Init()) {
    OutputLog(verbose, "[quern] curl_easy_init failed.\n");
    return FailStart(INIT_CURL_FAILED);
  }
  CURL* easy = transfer_.get();
  const std::string& redirect_url = manager_->GetRedirectUrl();
  // Bytes of a server that ignores ranges are only ever taken from offset 0.
  if (manager_->RangesRefused() && begin_ == 0) capacity_.store(0, std::memory_order_relaxed);
  start_offset_ = begin_ + GetCapacity();
  reply_state_ = ReplyState::kUnchecked;
  refused_status_ = 0;
  // With a known size even an open-ended request names its range, so the
  // reply proves (206) or disproves (200) that the server takes ranges.
  ranged_request_ = !manager_->RangesRefused() &&
                    (GetEnd() != -1 || start_offset_ != 0 || manager_->GetFileSize() >= 0);

  std::vector<std::string> extra;
  const std::string validator = manager_->IfRangeValidator();
  if (ranged_request_ && !validator.empty()) extra.push_back("If-Range: " + validator);
  Http::HeaderList headers;
  if (!BuildRequestHeaders(*options, extra, &headers)) {
    OutputLog(verbose, "[quern] curl_slist_append failed.\n");
    return FailStart(SET_CURL_OPTION_FAILED);
  }
  TransferSetup setup;
  setup.url = redirect_url.empty() ? options->url : redirect_url;
  // A download that began on https stays on https through every redirect.
  setup.origin = options->url;
  setup.share = manager_->GetShare();
  setup.error_buffer = error_text_;
  setup.proxy_plan = &manager_->GetProxyPlan();
  setup.proxy_route = manager_->GetProxyRoute();
  CURLcode code = ConfigureTransfer(easy, *options, setup);
  if (code == CURLE_OK) code = transfer_.SetHeaders(std::move(headers));
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  if (max_speed > 0) {
    curl_easy_setopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(max_speed));
  }
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 0L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                   max_speed > 0 ? kLimitedReceiveBufferSize : kReceiveBufferSize);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Slice::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  if (code != CURLE_OK) {
    OutputLog(verbose, "[quern] Set curl options failed: %ld(%s).\n", static_cast<long>(code),
              curl_easy_strerror(code));
    return FailStart(SET_CURL_OPTION_FAILED);
  }

  if (!ranged_request_) {
    code =
        curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(start_offset_));
    OutputLog(verbose, "[quern] CURLOPT_RESUME_FROM_LARGE: %lld.\n",
              static_cast<long long>(start_offset_));
    if (code != CURLE_OK) {
      OutputLog(verbose, "[quern] CURLOPT_RESUME_FROM_LARGE failed: %ld(%s).\n",
                static_cast<long>(code), curl_easy_strerror(code));
    }
  } else {
    std::string range = std::to_string(start_offset_) + "-";
    if (GetEnd() != -1) range += std::to_string(GetEnd());
    code = curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    OutputLog(verbose, "[quern] CURLOPT_RANGE: %s.\n", range.c_str());
    if (code != CURLE_OK) {
      OutputLog(verbose, "[quern] CURLOPT_RANGE failed: %ld(%s).\n", static_cast<long>(code),
                curl_easy_strerror(code));
    }
  }
  if (code != CURLE_OK) return FailStart(SET_CURL_OPTION_FAILED);

  const CURLMcode added = curl_multi_add_handle(multi, easy);
  if (added != CURLM_OK) {
    OutputLog(verbose, "[quern] curl_multi_add_handle failed: %ld(%s).\n", static_cast<long>(added),
              curl_multi_strerror(added));
    return FailStart(ADD_CURL_HANDLE_FAILED);
  }
  return SUCCESSED;
}

void Slice::ReleaseTransfer(CURLM* multi) {
  if (!transfer_) return;
  if (multi != nullptr) {
    const CURLMcode removed = curl_multi_remove_handle(multi, transfer_.get());
    if (removed != CURLM_OK && removed != CURLM_CALL_MULTI_PERFORM) {
      OutputLog(manager_->GetOptions()->verbose_functor,
                "[quern] curl_multi_remove_handle failed: %ld(%s).\n", static_cast<long>(removed),
                curl_multi_strerror(removed));
    }
  }
  transfer_.Release();
}

void Slice::Discard(CURLM* multi) {
  ReleaseTransfer(multi);
  std::lock_guard<std::mutex> lock(lock_);
  FreeDiskCache();
}

Result Slice::Stop(CURLM* multi) {
  ReleaseTransfer(multi);
  const bool flushed = Flush();
  FreeDiskCache();
  return flushed ? SUCCESSED : FLUSH_TMP_FILE_FAILED;
}

int64_t Slice::WriteToFile(const char* data, int64_t count) {
  const std::shared_ptr<TargetFile> target = manager_->GetTargetFile();
  if (!target || count <= 0) return 0;
  const int64_t offset = begin_ + GetCapacity();
  const int64_t written = target->Write(offset, data, count);
  capacity_.fetch_add(written, std::memory_order_relaxed);
  return written;
}

bool Slice::Flush() {
  if (!disk_cache_.data) return true;
  std::lock_guard<std::mutex> lock(lock_);
  const int64_t cached = disk_cache_used_.exchange(0, std::memory_order_relaxed);
  if (cached == 0) return true;
  const int64_t written = WriteToFile(disk_cache_.data.get(), cached);
  if (written == cached) return true;
  OutputLog(manager_->GetOptions()->verbose_functor,
            "[quern] Slice[%d] flush to disk failed: %lld/%lld.\n", index_,
            static_cast<long long>(written), static_cast<long long>(cached));
  return false;
}

bool Slice::OnNewData(const char* data, int64_t count) {
  if (data == nullptr || count <= 0) return true;
  std::lock_guard<std::mutex> lock(lock_);
  if (reply_state_ == ReplyState::kUnchecked && !CheckReply()) return false;
  if (reply_state_ != ReplyState::kAccepted) return false;
  if (!manager_->GetTargetFile()) return false;

  // Never past the slice's end: keep what belongs to it, refuse the rest.
  const int64_t remaining = Remaining();
  const bool overflow = remaining >= 0 && count > remaining;
  if (overflow) count = remaining;
  if (count == 0) return false;

  if (!disk_cache_.data) return WriteToFile(data, count) == count && !overflow;

  const int64_t used = disk_cache_used_.load(std::memory_order_relaxed);
  if (count <= disk_cache_size_ - used) {
    std::memcpy(disk_cache_.data.get() + used, data, static_cast<size_t>(count));
    disk_cache_used_.store(used + count, std::memory_order_relaxed);
    return !overflow;
  }
  disk_cache_used_.store(0, std::memory_order_relaxed);
  if (WriteToFile(disk_cache_.data.get(), used) != used) return false;
  if (count <= disk_cache_size_) {
    std::memcpy(disk_cache_.data.get(), data, static_cast<size_t>(count));
    disk_cache_used_.store(count, std::memory_order_relaxed);
    return !overflow;
  }
  const int64_t written = WriteToFile(data, count);
  if (written != count) {
    OutputLog(manager_->GetOptions()->verbose_functor,
              "[quern] Warning: only write a part of buffer to file: %lld/%lld.\n",
              static_cast<long long>(written), static_cast<long long>(count));
    return false;
  }
  return !overflow;
}

size_t Slice::WriteCallback(char* data, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  return static_cast<Slice*>(user)->OnNewData(data, static_cast<int64_t>(bytes)) ? bytes : 0;
}

bool Slice::CheckReply() {
  CURL* easy = transfer_.get();
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  ContentRange range;
  bool has_range = false;
  std::string range_text = "-";
  curl_header* header = nullptr;
  if (curl_easy_header(easy, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
      header != nullptr && header->value != nullptr) {
    range_text = header->value;
    has_range = ParseContentRange(range_text, &range);
  }
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);

  SliceRequest request;
  request.offset = start_offset_;
  request.end = GetEnd();
  request.file_size = manager_->GetFileSize();
  SliceReply reply;
  reply.status = status;
  reply.range = has_range ? &range : nullptr;
  reply.content_length = length;
  if (ranged_request_ && IsWholeFileReply(request, reply)) {
    // The server ignores ranges: the first slice's request from offset 0
    // carries on as the one stream of the file; any other reply is dropped
    // and the plan falls back to such a stream.
    const bool stream = begin_ == 0 && start_offset_ == 0;
    manager_->OnRangesIgnored(stream ? this : nullptr);
    if (stream) {
      end_.store(-1, std::memory_order_relaxed);
      reply_state_ = ReplyState::kAccepted;
      return true;
    }
  } else if (AcceptSliceReply(request, reply)) {
    if (status == 206) manager_->OnRangesProven();
    reply_state_ = ReplyState::kAccepted;
    return true;
  }
  reply_state_ = ReplyState::kRefused;
  refused_status_ = status;
  OutputLog(manager_->GetOptions()->verbose_functor,
            "[quern] Slice<%d> refused a reply: HTTP %ld, Content-Range: %s, offset %lld.\n",
            index_, status, range_text.c_str(), static_cast<long long>(start_offset_));
  return false;
}

bool Slice::CheckReplyAtEnd() {
  std::lock_guard<std::mutex> lock(lock_);
  if (reply_state_ == ReplyState::kUnchecked && transfer_) CheckReply();
  return reply_state_ == ReplyState::kAccepted;
}

int64_t Slice::Remaining() const {
  int64_t limit = -1;
  if (GetEnd() != -1) {
    limit = GetEnd() - begin_ + 1;
  } else {
    const int64_t file_size = manager_->GetFileSize();
    if (file_size >= 0) limit = file_size - begin_;
  }
  if (limit < 0) return -1;
  const int64_t have = GetCapacity() + GetDiskCacheUsed();
  return have >= limit ? 0 : limit - have;
}

bool Slice::IsCompleted() const {
  return Remaining() == 0;
}

int64_t Slice::TransferredThisStart() const {
  return NextOffset() - start_offset_;
}

void Slice::FreeDiskCache() {
  if (disk_cache_.data) manager_->GetCachePool().Release(std::move(disk_cache_));
  disk_cache_ = CachePool::Buffer();
  disk_cache_size_ = 0;
  disk_cache_used_.store(0, std::memory_order_relaxed);
}

}  // namespace quern
