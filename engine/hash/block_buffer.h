#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quern {

// The 64-byte block feeding that MD5, SHA-1 and SHA-256 share: whole blocks
// go straight to the compression function, a tail waits for the next call,
// and Pad appends the 0x80 byte, zeros and the message's length in bits.
// `compress(const uint8_t* blocks, size_t count)` is the algorithm's own.
class BlockBuffer {
 public:
  static constexpr size_t kBlockSize = 64;
  enum class LengthOrder { kLittleEndian, kBigEndian };

  template <typename Compress>
  void Feed(const uint8_t* data, size_t size, Compress&& compress) {
    length_ += size;
    if (buffered_ > 0) {
      const size_t take = size < kBlockSize - buffered_ ? size : kBlockSize - buffered_;
      std::memcpy(buffer_ + buffered_, data, take);
      buffered_ += take;
      data += take;
      size -= take;
      if (buffered_ < kBlockSize) return;
      compress(static_cast<const uint8_t*>(buffer_), size_t{1});
      buffered_ = 0;
    }
    const size_t blocks = size / kBlockSize;
    if (blocks > 0) compress(data, blocks);
    data += blocks * kBlockSize;
    size -= blocks * kBlockSize;
    if (size > 0) std::memcpy(buffer_, data, size);
    buffered_ = size;
  }

  // Ends the message; the buffer is wiped, so nothing of it stays behind.
  template <typename Compress>
  void Pad(LengthOrder order, Compress&& compress) {
    const uint64_t bits = length_ * 8;
    uint8_t tail[2 * kBlockSize] = {0x80};
    const size_t pad = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i) {
      const int shift = order == LengthOrder::kBigEndian ? 56 - 8 * i : 8 * i;
      tail[pad + i] = static_cast<uint8_t>(bits >> shift);
    }
    Feed(tail, pad + 8, compress);
    std::memset(buffer_, 0, sizeof buffer_);
  }

 private:
  uint8_t buffer_[kBlockSize] = {};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes fed so far
};

}  // namespace quern
