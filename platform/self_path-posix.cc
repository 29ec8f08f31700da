#include <unistd.h>

#include <vector>

#include "platform/self_path.h"

namespace platform {

std::string SelfExecutablePath() {
  std::vector<char> buffer(1024);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    // Possibly truncated: readlink does not say, so retry with more room.
    buffer.resize(buffer.size() * 2);
  }
}

std::string SelfExecutableName() {
  const std::string path = SelfExecutablePath();
  return path.substr(path.rfind('/') + 1);
}

}  // namespace platform
