#pragma once

#include <cstdint>

namespace quern {

// The file a download's hash check read. The move into place keeps the
// file (a rename), so a caller that opens the target can tell from these
// whether it holds the very file that was checked, without reading it again.
struct CheckedFile {
  bool valid = false;  // the caller's hash was checked and matched
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
};

}  // namespace quern
