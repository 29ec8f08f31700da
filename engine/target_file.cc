/*
 * Owns the stdio stream a download is written through and tracks its offset in position_, so that
 * consecutive writes need no seek. Create or Open has to succeed before Write can store anything,
 * while size and hashes fall back to the path when no stream is open. Work that may move the
 * stream ends by seeking back to position_ under the same lock. That lock is recursive because
 * Rename calls Close while holding it.
 */
#include "engine/target_file.h"

#include <utility>

#include "engine/file_hash.h"
#include "engine/file_util.h"
#include "platform/file.h"

namespace quern {

namespace {

// Never a valid offset, so the next Write seeks explicitly.
constexpr int64_t kUnknownPosition = -1;

}  // namespace

TargetFile::TargetFile(std::string path) : path_(std::move(path)) {}

TargetFile::~TargetFile() {
  Close();
}

bool TargetFile::Create(int64_t file_size) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (file_ != nullptr) return false;
  if (file_size < 0) file_size = 0;
  if (!CreateFixedSizeFile(path_, file_size)) return false;
  // "rb+" neither truncates nor creates, so the size just set is kept.
  file_ = OpenFile(path_, "rb+");
  if (file_ == nullptr) return false;
  position_ = 0;
  FileSeek(file_, 0, SEEK_SET);
  return true;
}

bool TargetFile::Open() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (file_ != nullptr) return false;
  file_ = OpenFile(path_, "rb+");
  if (file_ == nullptr) return false;
  position_ = 0;
  FileSeek(file_, 0, SEEK_SET);
  return true;
}

bool TargetFile::IsOwnPlainFile() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The qualifier is needed: inside the class the plain name would find this method instead of the
  // free function.
  return file_ != nullptr && quern::IsOwnPlainFile(platform::StreamDescriptor(file_));
}

void TargetFile::Close() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (file_ == nullptr) return;
  std::fflush(file_);
  CloseFile(file_);
  file_ = nullptr;
}

int64_t TargetFile::Write(int64_t offset, const void* data, int64_t size) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (file_ == nullptr || data == nullptr || size <= 0 || offset < 0) return 0;
  // After 4096 bytes written at 0, a write at 4096 goes straight on; one at 8192 seeks first.
  if (offset != position_) {
    if (FileSeek(file_, offset, SEEK_SET) != 0) return 0;
    position_ = offset;
  }
  const size_t written = std::fwrite(data, 1, static_cast<size_t>(size), file_);
  if (std::fflush(file_) != 0) {
    // Bytes still in the stream's buffer did not reach the file, and where the
    // stream stands is unknown: report nothing written and seek next time.
    std::clearerr(file_);
    position_ = kUnknownPosition;
    return 0;
  }
  // A short write keeps the stream usable by clearing its error flag, and position_ advances only
  // by the bytes taken, so the caller can go on from the returned count.
  if (written != static_cast<size_t>(size)) std::clearerr(file_);
  position_ += static_cast<int64_t>(written);
  return static_cast<int64_t>(written);
}

int64_t TargetFile::GetSize() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (file_ == nullptr) return GetFileSize(path_);
  const int64_t size = GetFileSize(file_);
  FileSeek(file_, position_, SEEK_SET);
  return size;
}

std::string TargetFile::GetPath() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return path_;
}

bool TargetFile::Rename(const std::string& new_path) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The stream is closed before the move and is not reopened if the move fails.
  Close();
  return RenameFile(path_, new_path);
}

int64_t TargetFile::position() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return position_;
}

Result TargetFile::HashWith(HashType type, const Options& options, std::string& hash) {
  // Takes no lock itself; both callers already hold it, which keeps file_ and position_ steady for
  // the whole hash.
  if (file_ == nullptr) return FileHash(type, path_, &options, hash);
  const Result result = FileHash(type, file_, &options, hash);
  // Done whatever the result, so a canceled or failed hash does not misplace the next Write.
  FileSeek(file_, position_, SEEK_SET);
  return result;
}

int TargetFile::Descriptor() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return platform::StreamDescriptor(file_);
}

CheckedFile TargetFile::Identity() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  CheckedFile identity;
  platform::FileIdentity file;
  if (file_ == nullptr || platform::IdentifyFile(platform::StreamDescriptor(file_), &file) != 0) {
    return identity;
  }
  // Set only after the lookup succeeded, so a failure returns the identity as it was
  // default-built.
  identity.valid = true;
  identity.device = file.device;
  identity.inode = file.file;
  identity.size = file.size;
  return identity;
}

Result TargetFile::CalculateHash(const Options& options, std::string& hash) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return HashWith(static_cast<HashType>(options.hash_type), options, hash);
}

Result TargetFile::CalculateMD5(const Options& options, std::string& hash) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return HashWith(MD5, options, hash);
}

}  // namespace quern
