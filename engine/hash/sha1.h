#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/hash/block_buffer.h"

namespace quern {

// SHA-1 (FIPS 180). Feed with Update, finish once with Final, then read the
// digest; Final and the destructor wipe the chaining words.
class CSHA1 {
 public:
  CSHA1();
  ~CSHA1();
  CSHA1(const CSHA1&) = delete;
  CSHA1& operator=(const CSHA1&) = delete;

  void Update(const void* data, size_t length);
  void Final();
  // Writes the 40 lower-case hex digits and a terminating zero into a
  // caller's buffer of at least 256 bytes (41 are used).
  void FormatHash(char* buffer) const;
  const uint8_t* digest() const { return digest_; }

 private:
  void Transform(const uint8_t* blocks, size_t count);
  void Reset();

  uint32_t state_[5];
  BlockBuffer blocks_;
  uint8_t digest_[20];
};

// SHA-1 of a memory block, lower-case hex.
std::string SHA1Hex(const void* data, size_t size);

}  // namespace quern
