#include <unistd.h>

#include <fstream>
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

std::string StartedProgramName() {
  // The first of the NUL-separated arguments is the name run (argv[0]).
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string first;
  if (cmdline && std::getline(cmdline, first, '\0') && !first.empty()) {
    const std::string name = first.substr(first.rfind('/') + 1);
    if (!name.empty()) return name;
  }
  return SelfExecutableName();
}

}  // namespace platform
