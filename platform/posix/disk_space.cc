/*
 * Reports the free space for a path that need not exist yet, by climbing to the nearest ancestor
 * that stat accepts and asking its file system. Failures give 0.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "platform/disk_space.h"

namespace platform {

namespace {

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

}  // namespace

float GetFreeSpaceMB(const std::string& path) {
  if (path.empty()) return 0.0f;
  std::string probe = path[0] == '/' ? path : CurrentFolder() + "/" + path;
  struct stat info;
  while (::stat(probe.c_str(), &info) != 0) {
    while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
    size_t slash = probe.rfind('/');
    if (slash == std::string::npos) return 0.0f;
    // Keeps the root slash: "/new/app" shrinks to "/new", then to "/".
    probe.resize(slash == 0 ? 1 : slash);
  }
  struct statvfs fs;
  if (::statvfs(probe.c_str(), &fs) != 0) return 0.0f;
  // f_bavail leaves out the blocks reserved for root.
  double bytes = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
  return static_cast<float>(bytes / 1048576.0);
}

}  // namespace platform
