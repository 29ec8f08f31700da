#include "engine/hash_along.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/hash/stream_hash.h"
#include "engine/start_thread.h"
#include "platform/file.h"

namespace quern {

namespace {

// How often the thread looks at the run on disk again once it has caught up.
constexpr auto kFollowInterval = std::chrono::milliseconds(20);

}  // namespace

HashAlong::HashAlong(int fd, HashType type, WrittenFn written)
    : type_(type), written_(std::move(written)), digest_(MakeDigest(type)), block_(kHashBlockSize) {
  fd_ = platform::DuplicateForReading(fd);
  if (fd_ < 0 || !digest_) {
    failed_ = true;
    return;
  }
  StartThread();
}

HashAlong::~HashAlong() {
  StopThread();
  if (fd_ >= 0) platform::CloseDescriptor(fd_);
}

void HashAlong::StartThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  // Without its thread nothing is hashed along: Finish reads the whole file.
  if (!quern::StartThread(&thread_, [this] { Run(); })) failed_ = true;
}

void HashAlong::StopThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HashAlong::Restart() {
  StopThread();
  if (fd_ < 0) return;
  digest_ = MakeDigest(type_);
  hashed_.store(0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    claimed_ = 0;
  }
  failed_ = !digest_;
  if (!failed_) StartThread();
}

void HashAlong::Rewind(int64_t offset) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (offset >= claimed_) return;
  }
  Restart();
}

int64_t HashAlong::hashed() const {
  return hashed_.load();
}

void HashAlong::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_ && !failed_) {
    // Read under the lock: a writer that lowers the run and then rewinds
    // either sees this claim or is seen by it.
    const int64_t end = written_();
    if (end > hashed_.load()) {
      // One block at a time, so a stop or restart lands within a block.
      const int64_t block_end = std::min<int64_t>(end, hashed_.load() + kHashBlockSize);
      claimed_ = std::max(claimed_, block_end);
      lock.unlock();
      bool canceled = false;
      const bool ok = HashTo(block_end, nullptr, &canceled);
      lock.lock();
      if (!ok) failed_ = true;
      continue;
    }
    wake_.wait_for(lock, kFollowInterval, [this] { return stop_; });
  }
}

bool HashAlong::HashTo(int64_t end, const Options* options, bool* canceled) {
  int64_t at = hashed_.load();
  while (at < end) {
    if (options != nullptr && StopRequested(*options)) {
      *canceled = true;
      return false;
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(end - at, kHashBlockSize));
    const int64_t n = platform::ReadAt(fd_, block_.data(), want, at);
    if (n <= 0) return false;  // an error, or the file is shorter than claimed
    digest_->Update(block_.data(), static_cast<size_t>(n));
    at += n;
    hashed_.store(at);
  }
  return true;
}

Result HashAlong::Finish(int64_t size, const Options& options, std::string& hash) {
  StopThread();
  // The thread has ended: hashed_ and the digest are this caller's alone now.
  if (failed_ || fd_ < 0 || !digest_ || size < hashed_.load()) return CALCULATE_HASH_FAILED;
  bool canceled = false;
  if (!HashTo(size, &options, &canceled)) return canceled ? CANCELED : CALCULATE_HASH_FAILED;
  hash = digest_->Finish();
  failed_ = true;  // a digest is finished once
  return SUCCESSED;
}

}  // namespace quern
