#include "app/package_naming.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

namespace {

constexpr char kFallbackName[] = "Setup.exe";

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string PackageFileName(const std::string& url) {
  size_t slash = url.rfind('/');
  if (slash == std::string::npos || slash + 1 >= url.size()) return kFallbackName;
  std::string name = url.substr(slash + 1);
  if (name == "." || name == ".." || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return kFallbackName;
  }
  return name;
}

std::string PackagePath(const std::string& installDir, const std::string& url,
                        const std::string& channel, int64_t now) {
  std::string path = installDir + PackageFileName(url);
  if (!Exists(path)) return path;
  char name[260];
  std::snprintf(name, sizeof name, "Pelora%" PRId32 "_%s_newest.exe", static_cast<int32_t>(now),
                channel.c_str());
  return installDir + name;
}
