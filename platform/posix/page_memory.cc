/*
 * Maps private anonymous pages, which the kernel hands out zeroed, and unmaps them again.
 */
#include <sys/mman.h>

#include "platform/page_memory.h"

namespace platform {

void* AllocatePages(size_t size) {
  if (size == 0) return nullptr;
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // MAP_FAILED is not null, so it has to be translated for callers.
  return pages == MAP_FAILED ? nullptr : pages;
}

void FreePages(void* pages, size_t size) {
  if (pages != nullptr) ::munmap(pages, size);
}

}  // namespace platform
