#pragma once

#include <cstddef>

namespace platform {

// Zeroed memory straight from the system, returned to it whole by FreePages
// (a large buffer never lingers in the allocator's free lists). Null on failure.
void* AllocatePages(size_t size);
// Frees what AllocatePages gave, with the same size; null is ignored.
void FreePages(void* pages, size_t size);

}  // namespace platform
