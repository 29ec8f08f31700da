#include "engine/hash/stream_hash.h"

#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace quern {

StreamHashEnd HashStream(FILE* file, Digest& digest, const std::function<bool()>& stop) {
  if (file == nullptr) return StreamHashEnd::kUnreadable;
  if (platform::SeekStream(file, 0, SEEK_SET) != 0) return StreamHashEnd::kUnreadable;
  std::vector<uint8_t> block(kHashBlockSize);
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), file);
    if (n == 0) {
      // A read error is not the end: a digest of what came before it would
      // vouch for bytes nobody read.
      return std::ferror(file) ? StreamHashEnd::kUnreadable : StreamHashEnd::kDone;
    }
    if (stop && stop()) return StreamHashEnd::kStopped;
    digest.Update(block.data(), n);
  }
}

}  // namespace quern
