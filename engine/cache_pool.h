#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quern {

// Unmaps a cache buffer of `size` bytes.
struct CacheUnmap {
  size_t size = 0;
  void operator()(char* data) const;
};

// A slice's memory cache. Buffers go back to the pool when a slice stops,
// so the next slice reuses pages that are already mapped instead of
// faulting in fresh ones for every few megabytes of the file. Buffers are
// mapped directly, so a dropped one leaves the process at once and the
// memory held is exactly what the pool holds.
class CachePool {
 public:
  struct Buffer {
    std::unique_ptr<char, CacheUnmap> data;
    int64_t size = 0;
  };

  CachePool() = default;
  CachePool(const CachePool&) = delete;
  CachePool& operator=(const CachePool&) = delete;

  // A buffer of at least `size` bytes; an empty one when memory is short.
  Buffer Acquire(int64_t size);
  void Release(Buffer buffer);
  // Bytes in buffers handed out and not yet released.
  int64_t Outstanding() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Buffer> free_;
  int64_t outstanding_ = 0;
};

}  // namespace quern
