#include <windows.h>

#include "platform/page_memory.h"

namespace platform {

void* AllocatePages(size_t size) {
  if (size == 0) return nullptr;
  return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreePages(void* pages, size_t) {
  // MEM_RELEASE frees the whole reservation and requires the size 0.
  if (pages != nullptr) ::VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace platform
