#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/hash/hash_type.h"

namespace quern {

// A hash fed in any number of pieces.
class Digest {
 public:
  virtual ~Digest() = default;
  virtual void Update(const uint8_t* data, size_t size) = 0;
  // The digest of everything fed, as lower-case hex; call once.
  virtual std::string Finish() = 0;
};

// A fresh digest of `type`; null for a type not known.
std::unique_ptr<Digest> MakeDigest(HashType type);

// The four kinds, each defined beside its algorithm.
std::unique_ptr<Digest> MakeMd5Digest();
std::unique_ptr<Digest> MakeSha1Digest();
std::unique_ptr<Digest> MakeSha256Digest();
std::unique_ptr<Digest> MakeCrc32Digest();

}  // namespace quern
