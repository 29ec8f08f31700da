#include "engine/slice_manager.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "common/address_text.h"
#include "common/text.h"
#include "engine/file_util.h"
#include "engine/output_log.h"
#include "engine/side_files.h"
#include "engine/slice_reply.h"
#include "engine/target_file.h"
#include "platform/file.h"

namespace quern {

namespace {

// A fixed slice size that would cut a file into more pieces than this is
// raised, so a tiny size cannot exhaust memory with slice records.
constexpr int64_t kMaxSlices = 10000;

}  // namespace

SliceManager::SliceManager(Options* options, std::string redirect_url)
    : redirect_url_(std::move(redirect_url)), options_(options) {
  index_file_path_ = BuildIndexFilePath();
}

SliceManager::~SliceManager() {
  CloseSync();
}

// Data written through another descriptor is covered too: fdatasync works
// on the file, not on the descriptor.
void SliceManager::OpenSync(const std::string& path) {
  CloseSync();
  sync_fd_ = OpenInFolder(path, O_RDONLY);
  if (sync_fd_ >= 0) saver_ = std::make_unique<BackgroundSaver>(sync_fd_);
}

void SliceManager::CloseSync() {
  saver_.reset();
  if (sync_fd_ >= 0) platform::CloseDescriptor(sync_fd_);
  sync_fd_ = -1;
}

std::string SliceManager::BuildIndexFilePath() const {
  return SideFiles::IndexPath(options_->target_file_path);
}

std::string SliceManager::GetTmpFilePath() const {
  return SideFiles::TmpPath(options_->target_file_path);
}

Result SliceManager::MakeSlices(bool accept_ranges) {
  slices_.clear();
  target_file_ = std::make_shared<TargetFile>(GetTmpFilePath());
  const int64_t file_size = GetFileSize();
  if (!target_file_->Create(file_size)) {
    const int error = LastErrorCode();
    OutputLog(options_->verbose_functor, "[quern] Create target file failed, errno: %d(%s).\n",
              error, ErrorText(error).c_str());
    return platform::IsDiskFullError(error) ? DISK_FULL : CREATE_TARGET_FILE_FAILED;
  }
  OpenSync(target_file_->GetPath());
  auto self = shared_from_this();
  if (!accept_ranges) ranges_ = Ranges::kRefused;
  if (file_size == -1 || !accept_ranges) {
    slices_.push_back(std::make_shared<Slice>(0, 0, -1, 0, self));
    DumpSlices();
    return SUCCESSED;
  }

  int64_t slice_size = 0;
  switch (options_->slice_policy) {
    case 0:
      slice_size = file_size > kAutoSliceThreshold ? kAutoSliceSize : file_size;
      break;
    case 1:
      slice_size = options_->slice_policy_value;
      break;
    case 2:
      if (options_->slice_policy_value > 0) slice_size = file_size / options_->slice_policy_value;
      break;
    default:
      break;
  }
  if (slice_size > 0 && file_size / slice_size > kMaxSlices) {
    slice_size = (file_size + kMaxSlices - 1) / kMaxSlices;
  }
  if (slice_size > 0) {
    int32_t number = 0;
    int64_t begin = 0;
    bool last = false;
    while (!last) {
      ++number;
      int64_t end = begin + slice_size - 1;
      if (end > file_size - 1) end = file_size - 1;
      last = end == file_size - 1 ||
             (options_->slice_policy == 2 && number == options_->slice_policy_value);
      slices_.push_back(std::make_shared<Slice>(number, begin, last ? -1 : end, 0, self));
      begin = end + 1;
    }
  }
  DumpSlices();
  return SUCCESSED;
}

Result SliceManager::LoadExistSlice(int64_t remote_file_size,
                                    const std::string& remote_content_md5) {
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  IndexRecord record;
  const Result read = IndexFile::Read(index_file_path_, &record, verbose);
  if (read != SUCCESSED) {
    slices_.clear();
    return read;
  }
  if (options_->tmp_file_expired_time >= 0 &&
      static_cast<int64_t>(std::time(nullptr)) - record.update_time >
          options_->tmp_file_expired_time) {
    return TMP_FILE_EXPIRED;
  }
  if (record.file_size != remote_file_size) {
    OutputLog(verbose, "[quern] File size has changed, tmp file expired: %lld -> %lld.\n",
              static_cast<long long>(record.file_size), static_cast<long long>(remote_file_size));
    return TMP_FILE_EXPIRED;
  }
  if (!record.accept_ranges) {
    OutputLog(verbose, "[quern] Server does not take ranges, tmp file expired.\n");
    return TMP_FILE_EXPIRED;
  }
  // A changed file keeps its size often enough: its validators tell. ETags
  // compare without the weak mark: apache marks a file's ETag weak while
  // the file is under a second old and strong afterwards.
  if (ValidatorsChanged(record.etag, record.last_modified, etag_, last_modified_,
                        Missing::kChanged)) {
    OutputLog(
        verbose, "[quern] File has changed on the server, tmp file expired: %s %s -> %s %s.\n",
        record.etag.c_str(), record.last_modified.c_str(), etag_.c_str(), last_modified_.c_str());
    return TMP_FILE_EXPIRED;
  }
  if (options_->use_content_md5 &&
      AsciiLower(record.content_md5) != AsciiLower(remote_content_md5)) {
    OutputLog(verbose, "[quern] Content md5 has changed, tmp file expired: %s -> %s.\n",
              record.content_md5.c_str(), remote_content_md5.c_str());
    return TMP_FILE_EXPIRED;
  }
  // Only this download's own temporary file is ever reopened: an index
  // naming another path must not make the engine write there.
  if (record.target_tmp_file_path != GetTmpFilePath()) {
    OutputLog(verbose, "[quern] Index names another temporary file: %s.\n",
              record.target_tmp_file_path.c_str());
    return INVALID_INDEX_FORMAT;
  }
  if (!FileIsRW(record.target_tmp_file_path)) return TMP_FILE_CANNOT_RW;
  auto target = std::make_shared<TargetFile>(record.target_tmp_file_path);
  // A kept file that is not plainly ours (another user's, or with a second
  // name) could be changed after the check: start afresh instead.
  if (!target->Open() || !target->IsOwnPlainFile()) return OPEN_TMP_FILE_FAILED;
  if (target->GetSize() != remote_file_size) return TMP_FILE_SIZE_ERROR;
  // The index holds the addresses without their user names and passwords.
  if (record.url != AddressWithoutUserInfo(options_->url)) return URL_DIFFERENT;
  if (options_->check_redirect_url &&
      record.redirect_url != AddressWithoutUserInfo(redirect_url_)) {
    return REDIRECT_URL_DIFFERENT;
  }
  if (!IndexFile::SlicesCoverFile(record.slices, remote_file_size)) {
    OutputLog(verbose, "[quern] Index slices do not cover the file.\n");
    return INVALID_INDEX_FORMAT;
  }

  slices_.clear();
  auto self = shared_from_this();
  for (const IndexSlice& slice : record.slices) {
    slices_.push_back(
        std::make_shared<Slice>(slice.index, slice.begin, slice.end, slice.capacity, self));
  }
  target_file_ = std::move(target);
  OpenSync(target_file_->GetPath());
  content_md5_ = remote_content_md5;
  SetFileSize(remote_file_size);
  OutputLog(verbose, "[quern] Load exist slice success.\n");
  DumpSlices();
  return SUCCESSED;
}

IndexRecord SliceManager::BuildIndexRecord() const {
  IndexRecord record;
  record.update_time = static_cast<int64_t>(std::time(nullptr));
  record.file_size = GetFileSize();
  record.content_md5 = content_md5_;
  // Others may read the folder's listing and back-ups may copy the index:
  // a password in an address never goes there.
  record.url = AddressWithoutUserInfo(options_->url);
  record.redirect_url = AddressWithoutUserInfo(redirect_url_);
  record.target_tmp_file_path = target_file_->GetPath();
  record.etag = etag_;
  record.last_modified = last_modified_;
  record.accept_ranges = ranges_ != Ranges::kRefused;
  for (const auto& slice : slices_) {
    record.slices.push_back(
        {slice->GetIndex(), slice->GetBegin(), slice->GetEnd(), slice->GetCapacity()});
  }
  return record;
}

bool SliceManager::FlushIndexFile() {
  if (index_file_path_.empty() || !target_file_) return false;
  return IndexFile::Write(index_file_path_, BuildIndexRecord());
}

bool SliceManager::SaveProgress() {
  // A background save still running would otherwise land after this one.
  if (saver_) saver_->Drain();
  FlushAllSlices();
  if (!target_file_ || sync_fd_ < 0 || platform::SyncFileData(sync_fd_) != 0) return false;
  return FlushIndexFile();
}

void SliceManager::SaveProgressInBackground() {
  if (!saver_ || !target_file_ || index_file_path_.empty()) return;
  if (!FlushAllSlices()) return;
  // The record is taken now, after the caches reached the file; the worker
  // syncs the file before writing it, so it never claims bytes not on disk.
  saver_->Post(
      [path = index_file_path_, record = BuildIndexRecord()] { IndexFile::Write(path, record); });
}

void SliceManager::SetRemoteIdentity(const FileInfo& info) {
  etag_ = info.etag;
  last_modified_ = info.last_modified;
  content_encoding_ = info.content_encoding;
  if (!info.accept_ranges) {
    ranges_ = Ranges::kRefused;
  } else if (info.ranges_proven) {
    ranges_ = Ranges::kProven;
  }
}

void SliceManager::SetSpeedLimit(int64_t bytes_per_second, int64_t now_ms) {
  limiter_ =
      bytes_per_second > 0 ? std::make_unique<SpeedLimiter>(bytes_per_second, now_ms) : nullptr;
}

void SliceManager::BeforeWriteFrom(int64_t offset) {
  if (hash_along_) hash_along_->Rewind(offset);
}

void SliceManager::OnWriteFailed(int error) {
  int none = 0;
  if (write_error_.compare_exchange_strong(none, error != 0 ? error : EIO)) {
    OutputLog(options_->verbose_functor, "[quern] Write to the temporary file failed: %d(%s).\n",
              error, ErrorText(error).c_str());
  }
}

Result SliceManager::WriteFailure() const {
  const int error = write_error_.load();
  if (error == 0) return SUCCESSED;
  return platform::IsDiskFullError(error) ? DISK_FULL : FLUSH_TMP_FILE_FAILED;
}

void SliceManager::OnRangesProven() {
  if (ranges_ == Ranges::kUnknown) ranges_ = Ranges::kProven;
}

void SliceManager::OnRangesIgnored(Slice* stream) {
  if (collapse_pending_ && stream_ != nullptr) return;  // the first stream stays the stream
  ranges_ = Ranges::kRefused;
  collapse_pending_ = true;
  stream_ = stream;
}

void SliceManager::CollapseToStream(CURLM* multi) {
  if (!collapse_pending_) return;
  collapse_pending_ = false;
  std::shared_ptr<Slice> keep;
  for (const auto& slice : slices_) {
    if (slice.get() == stream_) {
      keep = slice;
    } else {
      slice->Discard(multi);
    }
  }
  stream_ = nullptr;
  if (!keep) {
    int32_t number = 0;
    for (const auto& slice : slices_) number = std::max(number, slice->GetIndex());
    keep = std::make_shared<Slice>(number + 1, 0, -1, 0, shared_from_this());
  }
  {
    std::lock_guard<std::mutex> lock(slices_mutex_);
    slices_.assign(1, keep);
  }
  // The stream writes the file again from its first byte.
  if (hash_along_) hash_along_->Restart();
  OutputLog(options_->verbose_functor,
            "[quern] Server ignores ranges, downloading slice<%d> as one stream.\n",
            keep->GetIndex());
}

void SliceManager::StartHashAlong() {
  if (hash_along_ || !target_file_ || options_->hash_value.empty()) return;
  const bool wanted = options_->hash_verify_policy == ALWAYS ||
                      (options_->hash_verify_policy == ONLY_NO_FILESIZE && GetFileSize() == -1);
  const int fd = target_file_->Descriptor();
  if (!wanted || fd < 0 || !MakeDigest(static_cast<HashType>(options_->hash_type))) return;
  hash_along_ = std::make_unique<HashAlong>(fd, static_cast<HashType>(options_->hash_type),
                                            [this] { return ContiguousOnDisk(); });
}

int64_t SliceManager::ContiguousOnDisk() const {
  struct Span {
    int64_t begin, end, capacity;
    bool operator<(const Span& other) const { return begin < other.begin; }
  };
  std::vector<Span> spans;
  {
    std::lock_guard<std::mutex> lock(slices_mutex_);
    for (const auto& slice : slices_) {
      if (slice) spans.push_back({slice->GetBegin(), slice->GetEnd(), slice->GetCapacity()});
    }
  }
  std::sort(spans.begin(), spans.end());
  int64_t run = 0;
  for (const Span& span : spans) {
    if (span.begin > run) break;
    run = std::max(run, span.begin + span.capacity);
    // A slice not yet full ends the run: what follows it is not on disk.
    if (span.end == -1 || span.begin + span.capacity <= span.end) break;
  }
  return run;
}

std::string SliceManager::IfRangeValidator() const {
  // Only a strong ETag: a weak one may not be used, and servers take a date
  // as strong only once the file is a second old (apache answers a just
  // published file's ranges with 200), which would cost the ranges.
  if (!etag_.empty() && etag_.compare(0, 2, "W/") != 0) return etag_;
  return std::string();
}

std::shared_ptr<Slice> SliceManager::SplitLargestRunning(int64_t min_piece) {
  // A slice is cut only once a 206 showed that the server takes ranges.
  if (GetFileSize() == -1 || ranges_ != Ranges::kProven || collapse_pending_) return nullptr;
  size_t largest = slices_.size();
  int64_t most = 0;
  for (size_t i = 0; i < slices_.size(); ++i) {
    const Slice& slice = *slices_[i];
    if (slice.GetStatus() != DOWNLOADING || !slice.ReplyAccepted()) continue;
    const int64_t remaining = slice.Remaining();
    if (remaining > most) {
      most = remaining;
      largest = i;
    }
  }
  if (largest == slices_.size() || most < 2 * min_piece) return nullptr;

  return SplitAt(largest, slices_[largest]->NextOffset() + most / 2);
}

std::shared_ptr<Slice> SliceManager::SplitSlowTail(int64_t min_piece, int64_t now_ms) {
  // The pace of a transfer younger than this says little.
  constexpr int64_t kPaceWindowMs = 1000;
  if (GetFileSize() == -1 || ranges_ != Ranges::kProven || collapse_pending_) return nullptr;
  int64_t best = best_pace_;
  size_t slowest = slices_.size();
  double most_seconds = 0;
  for (size_t i = 0; i < slices_.size(); ++i) {
    const Slice& slice = *slices_[i];
    if (slice.GetStatus() != DOWNLOADING || !slice.ReplyAccepted()) continue;
    const int64_t pace = slice.BytesPerSecond(now_ms, kPaceWindowMs);
    if (pace <= 0) continue;
    best = std::max(best, pace);
    const double seconds = static_cast<double>(slice.Remaining()) / static_cast<double>(pace);
    if (seconds > most_seconds) {
      most_seconds = seconds;
      slowest = i;
    }
  }
  if (slowest == slices_.size()) return nullptr;
  const Slice& slow = *slices_[slowest];
  const int64_t pace = slow.BytesPerSecond(now_ms, kPaceWindowMs);
  if (best < 4 * pace) return nullptr;
  // Both end together: the slow one keeps its share of the combined pace.
  const int64_t remaining = slow.Remaining();
  const int64_t keep =
      static_cast<int64_t>(static_cast<double>(remaining) * static_cast<double>(pace) /
                           static_cast<double>(pace + best));
  if (remaining - keep < min_piece) return nullptr;
  OutputLog(options_->verbose_functor,
            "[quern] Slice<%d> runs at %lld B/s, the best pace is %lld B/s: its tail is taken "
            "over.\n",
            slow.GetIndex(), static_cast<long long>(pace), static_cast<long long>(best));
  return SplitAt(slowest, slow.NextOffset() + keep);
}

std::shared_ptr<Slice> SliceManager::SplitAt(size_t at, int64_t second_begin) {
  Slice& cut = *slices_[at];
  int32_t number = 0;
  for (const auto& slice : slices_) number = std::max(number, slice->GetIndex());
  auto second =
      std::make_shared<Slice>(number + 1, second_begin, cut.GetEnd(), 0, shared_from_this());
  cut.ShrinkTo(second_begin - 1);
  {
    std::lock_guard<std::mutex> lock(slices_mutex_);
    slices_.insert(slices_.begin() + static_cast<std::ptrdiff_t>(at) + 1, second);
  }
  OutputLog(options_->verbose_functor, "[quern] Slice<%d> split at %lld into slice<%d>.\n",
            cut.GetIndex(), static_cast<long long>(second_begin), second->GetIndex());
  return second;
}

std::shared_ptr<Slice> SliceManager::GetSlice(int32_t status) const {
  for (const auto& slice : slices_) {
    if (slice && !slice->IsCompleted() && slice->GetStatus() == status) return slice;
  }
  return nullptr;
}

std::shared_ptr<Slice> SliceManager::GetRetrySlice(int32_t max_failed, int64_t now_ms) const {
  for (const auto& slice : slices_) {
    if (slice && !slice->IsCompleted() && slice->GetStatus() == DOWNLOAD_FAILED &&
        slice->GetFailedTimes() < max_failed && slice->RetryAt() <= now_ms) {
      return slice;
    }
  }
  return nullptr;
}

int64_t SliceManager::RetryWaitMs(int32_t max_failed, int64_t now_ms) const {
  int64_t wait = -1;
  for (const auto& slice : slices_) {
    if (!slice || slice->IsCompleted() || slice->GetStatus() != DOWNLOAD_FAILED ||
        slice->GetFailedTimes() >= max_failed) {
      continue;
    }
    const int64_t left = std::max<int64_t>(0, slice->RetryAt() - now_ms);
    wait = wait < 0 ? left : std::min(wait, left);
  }
  return wait;
}

std::shared_ptr<Slice> SliceManager::GetSliceByHandle(CURL* handle) const {
  for (const auto& slice : slices_) {
    if (slice && slice->GetHandle() == handle) return slice;
  }
  return nullptr;
}

int32_t SliceManager::IdleSliceCount() const {
  int32_t count = 0;
  for (const auto& slice : slices_) {
    if (slice && !slice->IsCompleted() && slice->GetStatus() == IDLE) ++count;
  }
  return count;
}

bool SliceManager::FlushAllSlices() {
  bool all = true;
  for (const auto& slice : slices_) {
    if (slice && !slice->Flush()) all = false;
  }
  return all;
}

int64_t SliceManager::GetTotalDownloaded() const {
  std::lock_guard<std::mutex> lock(slices_mutex_);
  int64_t total = 0;
  for (const auto& slice : slices_) {
    if (slice) total += slice->GetCapacity() + slice->GetDiskCacheUsed();
  }
  return total;
}

Result SliceManager::CheckIntegrity(bool check_hash) {
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  const int64_t file_size = GetFileSize();
  bool whole = true;
  if (file_size != -1) {
    whole = GetTotalDownloaded() == file_size;
  } else if (check_hash) {
    // Without a size, only transfers that ended without error vouch for the file.
    whole = !slices_.empty();
    for (const auto& slice : slices_) {
      if (!slice || slice->GetStatus() != DOWNLOADED) whole = false;
    }
  }
  if (!whole) {
    OutputLog(verbose, "[quern] Slice total size error.\n");
    return SLICE_DOWNLOAD_FAILED;
  }
  if (!check_hash) {
    OutputLog(verbose, "[quern] Do not need check hash.\n");
    return SUCCESSED;
  }
  if (!options_->hash_value.empty()) {
    if (options_->hash_verify_policy == ONLY_NO_FILESIZE) {
      if (file_size != -1) return SUCCESSED;
    } else if (options_->hash_verify_policy != ALWAYS) {
      return SUCCESSED;
    }
    if (!target_file_) return SUCCESSED;
    OutputLog(verbose, "[quern] Start calculate temp file hash.\n");
    std::string hash;
    Result hashed = CALCULATE_HASH_FAILED;
    if (hash_along_) {
      const int64_t size = file_size != -1 ? file_size : target_file_->GetSize();
      hashed = hash_along_->Finish(size, *options_, hash);
      hash_along_.reset();
    }
    // Without hashing along, or when it failed, the whole file is read.
    if (hashed != SUCCESSED && hashed != CANCELED)
      hashed = target_file_->CalculateHash(*options_, hash);
    if (hashed != SUCCESSED) {
      OutputLog(verbose, "[quern] Calculate temp file hash failed.\n");
      return CALCULATE_HASH_FAILED;
    }
    hash = AsciiLower(hash);
    OutputLog(verbose, "[quern] Temp file hash: %s.\n", hash.c_str());
    if (hash != AsciiLower(options_->hash_value)) return HASH_VERIFY_NOT_PASS;
    checked_file_ = target_file_->Identity();
    return SUCCESSED;
  }
  if (!content_md5_.empty() && options_->use_content_md5) {
    if (!target_file_) return SUCCESSED;
    OutputLog(verbose, "[quern] Start calculate temp file md5.\n");
    std::string md5;
    if (target_file_->CalculateMD5(*options_, md5) != SUCCESSED) {
      OutputLog(verbose, "[quern] Calculate temp file md5 failed.\n");
      return CALCULATE_HASH_FAILED;
    }
    md5 = AsciiLower(md5);
    OutputLog(verbose, "[quern] Temp file md5: %s.\n", md5.c_str());
    return md5 == AsciiLower(content_md5_) ? SUCCESSED : HASH_VERIFY_NOT_PASS;
  }
  return SUCCESSED;
}

Result SliceManager::Finish(bool check_hash, CURLM* multi) {
  OutputLog(options_->verbose_functor, "[quern] Start flushing cache to disk.\n");
  Result result = SUCCESSED;
  for (const auto& slice : slices_) {
    if (!slice) continue;
    const Result r = slice->Stop(multi);
    if (r != SUCCESSED) result = r;
  }
  // A whole file is about to be checked and moved, and its index removed:
  // waiting for its data to reach the disk only to write an index that is
  // deleted a moment later would cost a second or more per gigabyte. The
  // index on disk stays the last true one; it is brought up to date only if
  // the file has to stay behind after all.
  if (WriteFailed()) result = WriteFailure();
  if (remote_changed_) {
    // The file holds bytes of two versions: nothing of it may be resumed.
    hash_along_.reset();
    DiscardDownload();
    return REMOTE_FILE_CHANGED;
  }
  const int64_t file_size = GetFileSize();
  const bool whole = result == SUCCESSED && file_size != -1 && GetTotalDownloaded() == file_size;
  checked_file_ = CheckedFile();
  if (!whole) {
    hash_along_.reset();
    KeepForResume();
  }
  if (result == SUCCESSED && check_hash) result = CheckIntegrity(true);
  if (result == HASH_VERIFY_NOT_PASS) {
    DiscardDownload();
    return result;
  }
  if (result == SUCCESSED) result = MoveIntoPlace();
  if (result != SUCCESSED && whole) KeepForResume();
  return result;
}

void SliceManager::DiscardDownload() {
  if (saver_) saver_->Drain();
  const std::string tmp = target_file_ ? target_file_->GetPath() : GetTmpFilePath();
  if (target_file_) target_file_->Close();
  CloseSync();
  OutputLog(options_->verbose_functor,
            "[quern] The bytes cannot be used, removing the temporary file and the index.\n");
  if (!RemoveFile(tmp) && LastErrorCode() != ENOENT) {
    OutputLog(options_->verbose_functor, "[quern] Remove tmp file failed.\n");
  }
  if (!RemoveFile(index_file_path_) && LastErrorCode() != ENOENT) {
    OutputLog(options_->verbose_functor, "[quern] Remove index file failed.\n");
  }
}

void SliceManager::KeepForResume() {
  if (!SaveProgress()) OutputLog(options_->verbose_functor, "[quern] Flush index file failed.\n");
}

Result SliceManager::MoveIntoPlace() {
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  if (!target_file_) return CREATE_TARGET_FILE_FAILED;
  // A save still running in the background must not bring the index back.
  if (saver_) saver_->Drain();
  if (!target_file_->Rename(options_->target_file_path)) {
    const int error = LastErrorCode();
    OutputLog(verbose, "[quern] Rename file failed, errno: %d(%s), %s => %s.\n", error,
              ErrorText(error).c_str(), target_file_->GetPath().c_str(),
              options_->target_file_path.c_str());
    return RENAME_TMP_FILE_FAILED;
  }
  // A download shorter than the index interval never wrote one.
  if (!RemoveFile(index_file_path_) && LastErrorCode() != ENOENT) {
    OutputLog(verbose, "[quern] Remove index file failed.\n");
  }
  return SUCCESSED;
}

void SliceManager::Close() {
  hash_along_.reset();  // its thread reads the slice list
  slices_.clear();
  target_file_.reset();
  CloseSync();
}

void SliceManager::DumpSlices() const {
  std::string text;
  for (const auto& slice : slices_) {
    if (!slice) continue;
    text += "<" + std::to_string(slice->GetIndex()) + "> [" + std::to_string(slice->GetBegin()) +
            "~" + std::to_string(slice->GetEnd()) + "] (";
    text += slice->GetEnd() == -1 ? std::string("*")
                                  : std::to_string(slice->GetEnd() - slice->GetBegin());
    text += "), Disk: " + std::to_string(slice->GetCapacity()) +
            ", Buffer: " + std::to_string(slice->GetDiskCacheUsed()) + "\r\n";
  }
  OutputLog(options_->verbose_functor, "%s", text.c_str());
}

}  // namespace quern
