// The program's resources on Windows: the skin archive is a resource of the
// program file (type ZIPRES), read in place from the loaded module.
#include "ui/embedded_resources.h"
// After the toolkit's header (see ui/win32/win32_api.h).
#include <windows.h>

namespace ui {

void SetEmbeddedResources(EmbeddedResourceLookup lookup) {
  (void)lookup;  // the resources are the module's own
}

std::string_view FindEmbeddedResource(int id) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), L"ZIPRES");
  if (info == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, info);
  const DWORD size = SizeofResource(module, info);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return {};
  // Module resources stay mapped for the life of the process.
  return {static_cast<const char*>(data), size};
}

}  // namespace ui
