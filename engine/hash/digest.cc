/*
 * Maps a hash type to the factory of its digest.
 */
#include "engine/hash/digest.h"

namespace quern {

std::unique_ptr<Digest> MakeDigest(HashType type) {
  switch (type) {
    case MD5:
      return MakeMd5Digest();
    case SHA1:
      return MakeSha1Digest();
    case SHA256:
      return MakeSha256Digest();
    case CRC32:
      return MakeCrc32Digest();
  }
  // Reached only by a value outside the four enumerators, such as 4 cast to HashType.
  return nullptr;
}

}  // namespace quern
