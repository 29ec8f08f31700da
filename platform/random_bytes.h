#pragma once

#include <cstddef>

namespace platform {

// Fills `size` bytes from the system's cryptographic random source.
// False when the source cannot deliver; the buffer's content is then undefined.
bool FillRandomBytes(void* buffer, size_t size);

}  // namespace platform
