#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/cache_pool.h"
#include "engine/result.h"
#include "net/curl_handles.h"

namespace quern {

class SliceManager;

enum SliceStatus : int32_t {
  IDLE = 0,             // waiting to be started
  SELECTED = 1,         // picked by the transfer loop, about to start
  DOWNLOADING = 2,      // its transfer is in the multi handle
  DOWNLOAD_FAILED = 3,  // its transfer ended with an error; may be restarted
  START_FAILED = 4,     // Start failed; never picked again in this run
  DOWNLOADED = 5,       // its transfer ended without error
};

// One contiguous byte range of the remote file and the transfer that
// fetches it. Received bytes gather in a memory cache and are written at
// begin + capacity of the temporary file; capacity counts only bytes that
// reached the file. Everything but the two counters is used on the
// download's task only; the counters are atomic for the reporter threads.
class Slice {
 public:
  Slice(int32_t index, int64_t begin, int64_t end, int64_t capacity,
        std::shared_ptr<SliceManager> manager);
  virtual ~Slice();
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;

  // Creates the transfer for the bytes not yet on disk and adds it to
  // `multi`. A cache of `disk_cache_size` bytes is used when above 0; the
  // manager's speed limiter, when there is one, paces it. On failure the
  // slice is START_FAILED with no handle and no cache.
  Result Start(CURLM* multi, int64_t disk_cache_size);
  // Removes the transfer from `multi` (may be null), writes the cache and
  // releases it. FLUSH_TMP_FILE_FAILED when cached bytes were lost.
  Result Stop(CURLM* multi);
  // Writes the cached bytes; true when all of them reached the file.
  bool Flush();
  // The write callback's work: takes `count` received bytes.
  bool OnNewData(const char* data, int64_t count);

  // Whether every byte of the range has arrived (on disk or cached). An
  // open-ended slice is complete only when the file size is known.
  bool IsCompleted() const;
  // Bytes of the range not yet received; -1 when the end is unknown.
  int64_t Remaining() const;
  // Whether the current transfer's reply was checked and found to carry
  // this slice's bytes (false before any check).
  bool ReplyAccepted() const { return reply_state_ == ReplyState::kAccepted; }
  // Checks the reply now if no byte forced the check yet; false when the
  // reply is not this slice's (an error page without a body, say).
  bool CheckReplyAtEnd();

  int32_t GetStatus() const { return status_; }
  // The one place a slice's status changes; logs the change.
  void SetStatus(SliceStatus status);
  int32_t GetFailedTimes() const { return failed_times_; }
  // Ends a try: whether it brought the slice further than any try before
  // (a stream that starts over from 0 must pass its earlier best).
  bool NoteProgress();
  // Failed tries without progress in a row; the transfer loop's judge sets it.
  void SetFailedTimes(int32_t times) { failed_times_ = times; }
  // When the slice may be tried again (steady milliseconds).
  int64_t RetryAt() const { return retry_at_ms_; }
  void SetRetryAt(int64_t ms) { retry_at_ms_ = ms; }
  // Whether the current reply came chunked.
  bool ReplyChunked() const { return reply_chunked_; }
  // Whether the current reply, a body only the connection's end delimits,
  // ended over TLS without the peer's close_notify: a cut, not an end.
  bool CutWithoutCloseNotify() const;
  // Drops every byte of the current reply, cached or written: the slice
  // goes back to where the reply began.
  void DistrustReply();
  // Whether the next try starts over from the slice's first byte (a server
  // that refuses ranges).
  bool RestartsFromBegin() const;
  int32_t GetIndex() const { return index_; }
  int64_t GetBegin() const { return begin_; }
  int64_t GetEnd() const { return end_.load(std::memory_order_relaxed); }
  // Gives up the bytes after `last_byte` to a new slice. A running transfer
  // stops by itself on reaching the new end.
  void ShrinkTo(int64_t last_byte) { end_.store(last_byte, std::memory_order_relaxed); }
  // Ends the transfer and drops the cache unwritten: the slice is being
  // given up and its bytes must not land in the file any more.
  void Discard(CURLM* multi);
  // libcurl's error text of the last failed transfer (empty when none).
  const char* ErrorText() const { return error_text_; }
  // The HTTP status of this transfer's refused reply; 0 when none was refused.
  long RefusedStatus() const { return refused_status_; }
  // Why the reply was refused, in words, when the status alone does not say
  // (a range other than the one asked for); empty otherwise.
  const std::string& RefusalText() const { return refusal_text_; }
  // The refused reply's Retry-After in seconds; -1 when absent or a date.
  int64_t RetryAfter() const { return retry_after_s_; }
  // The offset of the next byte to arrive.
  int64_t NextOffset() const { return begin_ + GetCapacity() + GetDiskCacheUsed(); }
  int64_t GetCapacity() const { return capacity_.load(std::memory_order_relaxed); }
  int64_t GetDiskCacheUsed() const { return disk_cache_used_.load(std::memory_order_relaxed); }
  CURL* GetHandle() const { return transfer_.get(); }
  // Bytes the current transfer added so far (written or cached).
  int64_t TransferredThisStart() const;
  // The current transfer's pace in bytes per second since it started;
  // -1 before `min_ms` have passed or before its first byte.
  int64_t BytesPerSecond(int64_t now_ms, int64_t min_ms) const;

  // Whether the speed limit paused this transfer, and its resumption.
  bool Paused() const { return paused_; }
  void Unpause();

  // Releases the cache buffer; size and used drop to 0.
  void FreeDiskCache();

 private:
  enum class ReplyState { kUnchecked, kAccepted, kRefused };

  static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
  bool CheckReply();
  // Writes bytes at begin + capacity; returns the count written.
  int64_t WriteToFile(const char* data, int64_t count);
  void ReleaseTransfer(CURLM* multi);
  Result FailStart(Result result);

  const int32_t index_;
  const int64_t begin_;
  // Changed only on the download's task (a split, a stream); atomic for the
  // threads that read the slice list.
  std::atomic<int64_t> end_;
  std::atomic<int64_t> capacity_;
  Http::Easy transfer_;  // the current transfer and its request headers
  int64_t disk_cache_size_ = 0;
  std::atomic<int64_t> disk_cache_used_{0};
  CachePool::Buffer disk_cache_;
  int32_t status_ = IDLE;
  int32_t failed_times_ = 0;
  int64_t furthest_ = 0;  // the furthest NextOffset any try reached
  std::shared_ptr<SliceManager> manager_;
  std::mutex lock_;

  ReplyState reply_state_ = ReplyState::kUnchecked;
  int64_t start_offset_ = 0;  // begin + capacity when the transfer started
  int64_t start_ms_ = 0;      // when the transfer started (steady clock)
  // One past the last byte the accepted reply's Content-Range names; -1 for
  // a 200. Bytes beyond it are not the range's and break the reply.
  int64_t reply_end_ = -1;
  bool ranged_request_ = false;           // the transfer asked for a Range
  bool reply_chunked_ = false;            // Transfer-Encoding: chunked
  bool reply_unframed_ = false;           // neither a length nor chunks: the close ends the body
  const void* tls_connection_ = nullptr;  // the TLS connection the reply came on
  int64_t retry_at_ms_ = 0;
  long refused_status_ = 0;  // HTTP status of a refused reply of this transfer
  int64_t retry_after_s_ = -1;
  std::string refusal_text_;
  bool paused_ = false;         // by the speed limit, until the loop resumes it
  bool write_refused_ = false;  // the write callback refused: the transfer must end
  char error_text_[CURL_ERROR_SIZE] = {};
};

}  // namespace quern
