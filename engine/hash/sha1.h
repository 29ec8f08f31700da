#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/options.h"
#include "engine/result.h"

namespace quern {

// SHA-1 (FIPS 180). Feed with Update, finish once with Final, then read the
// digest; Final wipes the block buffer and the chaining words.
class CSHA1 {
 public:
  CSHA1();
  virtual ~CSHA1();
  CSHA1(const CSHA1&) = delete;
  CSHA1& operator=(const CSHA1&) = delete;

  void Update(const void* data, size_t length);
  void Final();
  // Writes the 40 lower-case hex digits and a terminating zero into a
  // caller's buffer of at least 256 bytes (41 are used).
  void FormatHash(char* buffer) const;
  const uint8_t* digest() const { return digest_; }

 private:
  void Transform(const uint8_t* block);
  void Reset();

  uint32_t state_[5];
  uint32_t count_[2];  // message length in bits: low, high
  uint8_t buffer_[64];
  uint8_t digest_[20];
};

// SHA-1 of a whole file as lower-case hex; forms and results as FileMD5.
Result FileSHA1(const std::string& path, const Options* options, std::string& hash);
Result FileSHA1(FILE* file, const Options* options, std::string& hash);

// SHA-1 of a memory block, lower-case hex.
std::string SHA1Hex(const void* data, size_t size);

}  // namespace quern
