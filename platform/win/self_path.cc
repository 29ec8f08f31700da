#include <windows.h>

#include <vector>

#include "platform/self_path.h"
#include "platform/wide_text.h"

namespace platform {

std::string SelfExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  // The path may pass MAX_PATH; a full buffer means it was cut, so retry larger.
  while (buffer.size() <= 32768) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return WideToUtf8(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

std::string SelfExecutableName() {
  // As PathStripPathW: the text after the last separator of either kind.
  const std::string path = SelfExecutablePath();
  return path.substr(path.find_last_of("\\/") + 1);
}

std::string StartedProgramName() {
  // The module's path is the one it was loaded by, a link's own included.
  return SelfExecutableName();
}

}  // namespace platform
