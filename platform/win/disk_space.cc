#include <windows.h>

#include "platform/disk_space.h"
#include "platform/win/win32.h"

namespace platform {

float GetFreeSpaceMB(const std::string& path) {
  if (path.empty()) return 0.0f;
  std::wstring probe = NativePath(path);
  if (probe.empty()) return 0.0f;
  // The nearest existing folder: the one the file or folder would be made in.
  ULARGE_INTEGER available{};
  while (!::GetDiskFreeSpaceExW((probe + L"\\").c_str(), &available, nullptr, nullptr)) {
    const size_t separator = probe.rfind(L'\\');
    if (separator == std::wstring::npos || separator < 4) return 0.0f;
    probe.resize(separator);
  }
  return static_cast<float>(static_cast<double>(available.QuadPart) / 1048576.0);
}

}  // namespace platform
