#include "engine/slice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "engine/engine_state.h"
#include "engine/file_util.h"
#include "engine/output_log.h"
#include "engine/slice_manager.h"
#include "engine/slice_reply.h"
#include "engine/speed_limiter.h"
#include "engine/target_file.h"
#include "engine/tls_close.h"
#include "engine/transfer_setup.h"

namespace quern {

namespace {

// The value of the final reply's header `name`; empty when absent.
std::string ReplyHeader(CURL* easy, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr || header->value == nullptr) {
    return std::string();
  }
  return header->value;
}

// libcurl's receive buffer: large reads mean fewer callbacks per megabyte.
constexpr long kReceiveBufferSize = 256 * 1024;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Slice::Slice(int32_t index, int64_t begin, int64_t end, int64_t capacity,
             std::shared_ptr<SliceManager> manager)
    : index_(index),
      begin_(begin),
      end_(end),
      capacity_(capacity),
      furthest_(begin + capacity),
      manager_(std::move(manager)) {}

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

Result Slice::Start(CURLM* multi, int64_t disk_cache_size) {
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
  start_ms_ = NowMs();
  // Whatever was hashed along from here on is about to be written again.
  manager_->BeforeWriteFrom(start_offset_);
  reply_state_ = ReplyState::kUnchecked;
  reply_end_ = -1;
  reply_chunked_ = false;
  reply_unframed_ = false;
  tls_connection_ = nullptr;
  refused_status_ = 0;
  retry_after_s_ = -1;
  refusal_text_.clear();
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
  const SpeedLimiter* limiter = manager_->Limiter();
  if (limiter != nullptr && options->low_speed_limit > 0 && options->low_speed_time > 0) {
    // A share of the limit below the low-speed threshold lowers the
    // threshold: the limit's own pace is never taken for a stalled peer.
    const int64_t share = limiter->rate() / std::max(1, options->thread_num) / 2;
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::clamp<int64_t>(share, 1, options->low_speed_limit)));
  }
  paused_ = false;
  write_refused_ = false;
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 0L);
  curl_easy_setopt(
      easy, CURLOPT_BUFFERSIZE,
      limiter != nullptr ? static_cast<long>(limiter->ReceiveSize()) : kReceiveBufferSize);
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
  if (written != count) manager_->OnWriteFailed(LastErrorCode());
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
  // After a failed write every transfer ends: the run fails as a whole.
  if (!manager_->GetTargetFile() || manager_->WriteFailed()) return false;

  // Never past the slice's end, nor past the range the reply named: keep
  // what belongs to both, refuse the rest.
  int64_t remaining = Remaining();
  if (reply_end_ >= 0) {
    const int64_t room = std::max<int64_t>(0, reply_end_ - NextOffset());
    remaining = remaining < 0 ? room : std::min(remaining, room);
  }
  const bool overflow = remaining >= 0 && count > remaining;
  if (overflow) {
    OutputLog(manager_->GetOptions()->verbose_functor,
              "[quern] Slice<%d> reply ran past its range or the slice: %lld bytes more.\n", index_,
              static_cast<long long>(count - remaining));
    count = remaining;
  }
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
  auto* slice = static_cast<Slice*>(user);
  // A refusal made while libcurl handed over bytes it held for a paused
  // transfer is lost (curl_easy_pause returns it and the transfer goes on),
  // so it stands for every later call until the transfer ends.
  if (slice->write_refused_) return 0;
  SpeedLimiter* limiter = slice->manager_->Limiter();
  if (bytes > 0 && limiter != nullptr && !limiter->Take(static_cast<int64_t>(bytes), NowMs())) {
    // libcurl keeps these bytes and hands them over again after Unpause.
    slice->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (slice->OnNewData(data, static_cast<int64_t>(bytes))) return bytes;
  slice->write_refused_ = true;
  return 0;
}

void Slice::Unpause() {
  if (!paused_ || !transfer_) return;
  paused_ = false;
  if (curl_easy_pause(transfer_.get(), CURLPAUSE_CONT) != CURLE_OK) write_refused_ = true;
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
  reply_chunked_ =
      AsciiLower(ReplyHeader(easy, "Transfer-Encoding")).find("chunked") != std::string::npos;
  reply_unframed_ = length < 0 && !reply_chunked_;
  tls_connection_ = CurrentTlsConnection(easy);
  const std::string encoding = ReplyHeader(easy, "Content-Encoding");

  SliceRequest request;
  request.offset = start_offset_;
  request.end = GetEnd();
  request.file_size = manager_->GetFileSize();
  SliceReply reply;
  reply.status = status;
  reply.range = has_range ? &range : nullptr;
  reply.content_length = length;
  const std::string etag = ReplyHeader(easy, "ETag");
  const std::string last_modified = ReplyHeader(easy, "Last-Modified");

  if (status == 200 || status == 206) {
    // The whole file from its first byte, as the one stream the download
    // becomes: every byte is written anew, so a new version may replace
    // the old one here (a stale probe, a server that honours If-Range).
    const bool whole_stream =
        status == 200 && begin_ == 0 && start_offset_ == 0 &&
        (ranged_request_ ? IsWholeFileReply(request, reply)
                         : GetEnd() == -1 && manager_->GetSlices().size() == 1);
    const bool changed =
        ValidatorsChanged(manager_->GetEtag(), manager_->GetLastModified(), etag, last_modified);
    if (changed && whole_stream) {
      OutputLog(manager_->GetOptions()->verbose_functor,
                "[quern] Slice<%d> brings a new version of the whole file: ETag %s, "
                "Last-Modified %s.\n",
                index_, etag.c_str(), last_modified.c_str());
      manager_->AdoptValidators(etag, last_modified);
    } else if (changed) {
      // Another version of the file: none of its bytes may join this one's.
      OutputLog(manager_->GetOptions()->verbose_functor,
                "[quern] Slice<%d> reply is of another version of the file: ETag %s, "
                "Last-Modified %s.\n",
                index_, etag.c_str(), last_modified.c_str());
      manager_->OnRemoteChanged();
      reply_state_ = ReplyState::kRefused;
      refused_status_ = status;
      return false;
    }
    if (!SameContentEncoding(manager_->GetContentEncoding(), encoding)) {
      OutputLog(manager_->GetOptions()->verbose_functor,
                "[quern] Slice<%d> refused a reply with Content-Encoding \"%s\".\n", index_,
                encoding.c_str());
      reply_state_ = ReplyState::kRefused;
      refused_status_ = status;
      return false;
    }
  }

  if (status == 206 && ranged_request_ && request.file_size >= 0 && has_range && range.total >= 0 &&
      range.total != request.file_size) {
    // The file's size is not the one the probe saw: a fresh probe (by GET,
    // the way ranges are asked) has to say what the file is now.
    OutputLog(manager_->GetOptions()->verbose_functor,
              "[quern] Slice<%d> reply names a file of %lld bytes, the probe %lld.\n", index_,
              static_cast<long long>(range.total), static_cast<long long>(request.file_size));
    manager_->OnRemoteChanged();
    reply_state_ = ReplyState::kRefused;
    refused_status_ = status;
    return false;
  }
  if (status == 206 && ranged_request_ && !has_range && range_text == "-") {
    // A 206 without a Content-Range (a multipart answer to one range, say)
    // says nothing usable about where its bytes belong: the file comes as
    // one stream instead.
    OutputLog(manager_->GetOptions()->verbose_functor,
              "[quern] Slice<%d> got a 206 without a Content-Range (%s): one stream instead.\n",
              index_, ReplyHeader(easy, "Content-Type").c_str());
    manager_->OnRangesIgnored(nullptr);
    reply_state_ = ReplyState::kRefused;
    refused_status_ = status;
    return false;
  }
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
    if (status == 206) {
      manager_->OnRangesProven();
      reply_end_ = range.last + 1;
    }
    reply_state_ = ReplyState::kAccepted;
    return true;
  }
  reply_state_ = ReplyState::kRefused;
  refused_status_ = status;
  retry_after_s_ = ParseRetryAfter(ReplyHeader(easy, "Retry-After"));
  if (status == 206) {
    refusal_text_ = "asked for bytes " + std::to_string(start_offset_) + "-" +
                    (GetEnd() != -1 ? std::to_string(GetEnd()) : std::string()) +
                    (request.file_size >= 0 ? "/" + std::to_string(request.file_size) : "") +
                    ", received " +
                    (range_text != "-" ? "Content-Range: " + range_text : "no Content-Range");
  }
  OutputLog(manager_->GetOptions()->verbose_functor,
            "[quern] Slice<%d> refused a reply: HTTP %ld, Content-Range: %s, offset %lld.\n",
            index_, status, range_text.c_str(), static_cast<long long>(start_offset_));
  return false;
}

void Slice::DistrustReply() {
  std::lock_guard<std::mutex> lock(lock_);
  disk_cache_used_.store(0, std::memory_order_relaxed);
  // The file keeps the bytes, but nothing counts them: the next try writes
  // over them, and the hashing along rewinds when it starts.
  capacity_.store(start_offset_ - begin_, std::memory_order_relaxed);
}

bool Slice::CutWithoutCloseNotify() const {
  return reply_unframed_ && tls_connection_ != nullptr && !TlsCloseSeen(tls_connection_);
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

bool Slice::NoteProgress() {
  const int64_t next = NextOffset();
  if (next <= furthest_) return false;
  furthest_ = next;
  return true;
}

bool Slice::RestartsFromBegin() const {
  return manager_->RangesRefused() && begin_ == 0;
}

int64_t Slice::TransferredThisStart() const {
  return NextOffset() - start_offset_;
}

int64_t Slice::BytesPerSecond(int64_t now_ms, int64_t min_ms) const {
  const int64_t elapsed = now_ms - start_ms_;
  const int64_t bytes = TransferredThisStart();
  if (elapsed < std::max<int64_t>(1, min_ms) || bytes <= 0) return -1;
  return bytes * 1000 / elapsed;
}

void Slice::FreeDiskCache() {
  if (disk_cache_.data) manager_->GetCachePool().Release(std::move(disk_cache_));
  disk_cache_ = CachePool::Buffer();
  disk_cache_size_ = 0;
  disk_cache_used_.store(0, std::memory_order_relaxed);
}

}  // namespace quern
