#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/background_saver.h"
#include "engine/cache_pool.h"
#include "engine/checked_file.h"
#include "engine/file_info.h"
#include "engine/hash_along.h"
#include "engine/index_file.h"
#include "engine/options.h"
#include "engine/result.h"
#include "engine/slice.h"
#include "engine/speed_limiter.h"
#include "net/proxy_plan.h"

namespace quern {

class TargetFile;

// The plan of one download: its slices, the temporary file, the remote
// file's identity and the index file. Used on the download's task; the
// reporter threads only read the file size and the slices' counters. While
// they run the list only grows, by splits, under slices_mutex_.
class SliceManager : public std::enable_shared_from_this<SliceManager> {
 public:
  static constexpr int64_t kAutoSliceThreshold = 15728640;  // larger files are cut
  static constexpr int64_t kAutoSliceSize = 10485760;

  SliceManager(Options* options, std::string redirect_url);
  ~SliceManager();
  SliceManager(const SliceManager&) = delete;
  SliceManager& operator=(const SliceManager&) = delete;

  // A fresh plan over a new temporary file (target path + ".quern").
  Result MakeSlices(bool accept_ranges);
  // The plan of an interrupted download from the index file; anything but
  // SUCCESSED means: start afresh.
  Result LoadExistSlice(int64_t remote_file_size, const std::string& remote_content_md5);
  // Rewrites the index file from the slices' bytes on disk.
  bool FlushIndexFile();
  // Writes every cache, syncs the temporary file, then rewrites the index,
  // so the index never claims bytes that are not on disk.
  bool SaveProgress();
  // The same, with the sync and the index write left to a background thread
  // so the transfers go on meanwhile; skipped while an earlier one runs.
  void SaveProgressInBackground();

  // What the probe learnt that a resume must match and the slices need:
  // the validators, and whether the server has proved or refused ranges.
  void SetRemoteIdentity(const FileInfo& info);
  void SetShare(CURLSH* share) { share_ = share; }
  CURLSH* GetShare() const { return share_; }
  // The way to the server that answered the probe; every slice takes it.
  void SetProxyRoute(Http::ProxyPlan plan, size_t route) {
    proxy_plan_ = std::move(plan);
    proxy_route_ = route;
  }
  const Http::ProxyPlan& GetProxyPlan() const { return proxy_plan_; }
  size_t GetProxyRoute() const { return proxy_route_; }

  // The server's ranges, learnt from replies (download's task only).
  bool RangesRefused() const { return ranges_ == Ranges::kRefused; }
  void OnRangesProven();
  // A whole file answered a range. `stream` is the slice whose reply from
  // offset 0 carries on as the one stream of the file, or null when none
  // could: the plan is cut down to one stream by CollapseToStream.
  void OnRangesIgnored(Slice* stream);
  bool CollapsePending() const { return collapse_pending_; }
  // Drops every other slice, their cached bytes unwritten (they may belong
  // to another version of the file), and leaves one slice over the whole
  // file: the stream, or a new one from offset 0. Outside libcurl callbacks.
  void CollapseToStream(CURLM* multi);
  // The speed limit shared by the running transfers; null without one.
  void SetSpeedLimit(int64_t bytes_per_second, int64_t now_ms);
  SpeedLimiter* Limiter() const { return limiter_.get(); }
  // The If-Range value for range requests: a strong ETag, else empty.
  std::string IfRangeValidator() const;
  // The probe's validators and Content-Encoding, which every reply must match.
  const std::string& GetEtag() const { return etag_; }
  const std::string& GetLastModified() const { return last_modified_; }
  const std::string& GetContentEncoding() const { return content_encoding_; }
  // A reply named another version of the file: the run ends, and its bytes
  // are discarded (download's task only).
  void OnRemoteChanged() { remote_changed_ = true; }
  // A reply that rewrites the whole file from its first byte brought a new
  // version: its validators are the ones every later reply must match.
  void AdoptValidators(const std::string& etag, const std::string& last_modified) {
    etag_ = etag;
    last_modified_ = last_modified;
  }
  bool RemoteChanged() const { return remote_changed_; }

  // Bytes from `offset` on are about to be written (again): hashing along
  // starts over if it has taken any of them.
  void BeforeWriteFrom(int64_t offset);
  // A write to the temporary file failed with `error` (errno): every
  // transfer ends and the run fails; the first error is kept.
  void OnWriteFailed(int error);
  bool WriteFailed() const { return write_error_.load() != 0; }
  // DISK_FULL or FLUSH_TMP_FILE_FAILED after a failed write, else SUCCESSED.
  Result WriteFailure() const;

  void SetFileSize(int64_t file_size) { file_size_.store(file_size); }
  void SetContentMd5(const std::string& content_md5) { content_md5_ = content_md5; }
  int64_t GetFileSize() const { return file_size_.load(); }
  const std::string& GetRedirectUrl() const { return redirect_url_; }
  // Another probe of the URL ended elsewhere: later transfers go there.
  void SetRedirectUrl(const std::string& url) { redirect_url_ = url; }
  Options* GetOptions() const { return options_; }
  std::shared_ptr<TargetFile> GetTargetFile() const { return target_file_; }
  const std::string& GetIndexFilePath() const { return index_file_path_; }
  std::string GetTmpFilePath() const;
  CachePool& GetCachePool() { return cache_pool_; }
  const std::vector<std::shared_ptr<Slice>>& GetSlices() const { return slices_; }

  // Cuts the running slice with the most bytes still to come in two and
  // returns the second half, idle and not yet started; null when no running
  // slice has 2 * `min_piece` bytes to come or the file cannot be fetched in
  // ranges. Only slices whose reply was accepted are cut, so the cut never
  // turns a reply that is on its way into a refused one.
  std::shared_ptr<Slice> SplitLargestRunning(int64_t min_piece);
  // When no split of SplitLargestRunning is left: the running slice that
  // will end last at its pace gives its tail to an idle connection, cut so
  // both end together at the best pace seen in the run. Null when no slice
  // is that slow (the idle one would not be 4 times faster), the paces are
  // not known yet, or the tail would be under `min_piece`.
  std::shared_ptr<Slice> SplitSlowTail(int64_t min_piece, int64_t now_ms);
  // A try ended with its slice whole at `bytes_per_second`: the pace an idle
  // connection may be expected to reach.
  void NotePace(int64_t bytes_per_second) { best_pace_ = std::max(best_pace_, bytes_per_second); }

  // The first slice in list order that is not complete and has `status`.
  std::shared_ptr<Slice> GetSlice(int32_t status) const;
  std::shared_ptr<Slice> GetSliceByHandle(CURL* handle) const;
  // The first failed slice with tries left (below `max_failed`) whose pause
  // is over at `now_ms`; null when none.
  std::shared_ptr<Slice> GetRetrySlice(int32_t max_failed, int64_t now_ms) const;
  // Milliseconds until the next failed slice with tries left may start (0
  // when one may now); -1 when no such slice waits.
  int64_t RetryWaitMs(int32_t max_failed, int64_t now_ms) const;
  int32_t IdleSliceCount() const;
  bool FlushAllSlices();
  // Bytes on disk plus bytes cached, over all slices.
  int64_t GetTotalDownloaded() const;

  // Whether every byte of a file of known size is on disk or cached.
  bool IsWhole() const { return GetFileSize() != -1 && GetTotalDownloaded() == GetFileSize(); }
  // Size check and, with `check_hash`, the hash check of the finished file.
  Result CheckIntegrity(bool check_hash);
  // Starts hashing the temporary file while it is written, when the run
  // ends with a check of the caller's hash; the check then reads only what
  // the hashing has not reached yet.
  void StartHashAlong();
  // Bytes from offset 0 that are in the temporary file without a gap.
  int64_t ContiguousOnDisk() const;
  // The file the last successful hash check read (valid only then).
  CheckedFile checked_file() const { return checked_file_; }
  // Stops every slice, checks the file and moves it onto the target path;
  // the index goes only after a successful move. Whenever the file stays
  // behind (stopped, failed, refused) the index is rewritten first, so the
  // next run resumes from what is on disk.
  Result Finish(bool check_hash, CURLM* multi);
  // Drops the slices (ending their references to this manager) and the file.
  void Close();
  void DumpSlices() const;

 private:
  std::string BuildIndexFilePath() const;
  // Cuts slices_[at] at `second_begin` into a new idle slice after it.
  std::shared_ptr<Slice> SplitAt(size_t at, int64_t second_begin);
  IndexRecord BuildIndexRecord() const;
  // Opens sync_fd_ and the saver on the temporary file (closing earlier ones).
  void OpenSync(const std::string& path);
  void CloseSync();
  // SaveProgress, logging a failure.
  void KeepForResume();
  // Renames the temporary file onto the target path and removes the index.
  Result MoveIntoPlace();
  // After a failed hash check: the bytes on disk are whole but wrong, so
  // resuming them could only fail again. Removes the file and the index.
  void DiscardDownload();

  std::string redirect_url_;
  Http::ProxyPlan proxy_plan_;
  size_t proxy_route_ = 0;
  std::atomic<int64_t> file_size_{0};
  std::string content_md5_;
  std::string index_file_path_;
  std::vector<std::shared_ptr<Slice>> slices_;
  // Held by the reporter threads while they read the list, and by the task
  // while it changes the list; the task reads it without.
  mutable std::mutex slices_mutex_;
  enum class Ranges { kUnknown, kProven, kRefused };
  Ranges ranges_ = Ranges::kUnknown;
  bool collapse_pending_ = false;
  Slice* stream_ = nullptr;  // the slice kept by a pending collapse
  std::string etag_;
  std::string last_modified_;
  std::string content_encoding_;
  bool remote_changed_ = false;
  std::atomic<int> write_error_{0};  // errno of the first failed write; 0 = none
  CURLSH* share_ = nullptr;          // owned by the entry handler
  std::shared_ptr<TargetFile> target_file_;
  Options* options_;
  CachePool cache_pool_;
  int sync_fd_ = -1;                        // the temporary file, for syncs only
  std::unique_ptr<BackgroundSaver> saver_;  // on sync_fd_
  std::unique_ptr<HashAlong> hash_along_;   // while the file is written, when wanted
  std::unique_ptr<SpeedLimiter> limiter_;
  CheckedFile checked_file_;
  int64_t best_pace_ = 0;  // bytes per second of the fastest whole try so far
};

}  // namespace quern
