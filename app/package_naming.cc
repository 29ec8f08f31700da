#include "app/package_naming.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace {

constexpr char kFallbackName[] = "Setup.exe";
constexpr size_t kDefaultNameMax = 255;

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

size_t PackageNameLimit(const std::string& installDir) {
  const std::string folder = installDir.empty() ? "." : installDir;
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  size_t name_max = limit > 0 ? static_cast<size_t>(limit) : kDefaultNameMax;
  return name_max > kPackageSuffixRoom ? name_max - kPackageSuffixRoom : 0;
}

std::string PackageFileName(const std::string& url, size_t maxLength) {
  size_t slash = url.rfind('/');
  if (slash == std::string::npos || slash + 1 >= url.size()) return kFallbackName;
  std::string name = url.substr(slash + 1);
  if (name == "." || name == ".." || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos || name.size() > maxLength) {
    return kFallbackName;
  }
  return name;
}

std::string PackagePath(const std::string& installDir, const std::string& url,
                        const std::string& channel, int64_t now) {
  const size_t limit = PackageNameLimit(installDir);
  std::string path = installDir + PackageFileName(url, limit);
  if (!Exists(path)) return path;
  char name[512];
  std::snprintf(name, sizeof name, "Pelora%" PRId32 "_%s_newest.exe", static_cast<int32_t>(now),
                channel.c_str());
  if (std::string(name).size() > limit) {
    std::snprintf(name, sizeof name, "Pelora%" PRId32 "_newest.exe", static_cast<int32_t>(now));
  }
  return installDir + name;
}
