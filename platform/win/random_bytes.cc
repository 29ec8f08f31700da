/*
 * Fills the buffer from the system's generator in chunks that a 32-bit ULONG can count; size 0
 * succeeds at once.
 */
#include <windows.h>
// Needs windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "platform/random_bytes.h"

namespace platform {

bool FillRandomBytes(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, ULONG_MAX));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      // Chunks already written stay in the buffer.
      return false;
    }
    out += chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace platform
