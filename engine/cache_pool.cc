/*
 * Lends out page buffers and keeps released ones for reuse. Acquire takes the smallest free buffer
 * that is large enough, else drops the free ones and maps a new one; Release puts it back. The
 * mutex guards the free list and the outstanding count.
 */
#include "engine/cache_pool.h"

#include <utility>

#include "platform/page_memory.h"

namespace quern {

void CacheUnmap::operator()(char* data) const {
  platform::FreePages(data, size);
}

CachePool::Buffer CachePool::Acquire(int64_t size) {
  if (size <= 0) return {};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index equal to the list's size means that nothing has fitted yet.
    size_t best = free_.size();
    for (size_t i = 0; i < free_.size(); ++i) {
      if (free_[i].size >= size && (best == free_.size() || free_[i].size < free_[best].size)) {
        best = i;
      }
    }
    if (best != free_.size()) {
      Buffer buffer = std::move(free_[best]);
      free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
      // Counts the buffer's real size, not the one asked for, since Release subtracts that same
      // number.
      outstanding_ += buffer.size;
      return buffer;
    }
    // Nothing fits: the smaller buffers would only add to the footprint.
    free_.clear();
  }
  // Mapping runs without the lock, so other threads can use the pool meanwhile.
  const size_t bytes = static_cast<size_t>(size);
  void* mapped = platform::AllocatePages(bytes);
  if (mapped == nullptr) return {};
  Buffer buffer;
  buffer.data = std::unique_ptr<char, CacheUnmap>(static_cast<char*>(mapped), CacheUnmap{bytes});
  buffer.size = size;
  std::lock_guard<std::mutex> lock(mutex_);
  outstanding_ += size;
  return buffer;
}

int64_t CachePool::Outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outstanding_;
}

void CachePool::Release(Buffer buffer) {
  if (!buffer.data) return;
  std::lock_guard<std::mutex> lock(mutex_);
  outstanding_ -= buffer.size;
  free_.push_back(std::move(buffer));
}

}  // namespace quern
