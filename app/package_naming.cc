#include "app/package_naming.h"

#include <cinttypes>
#include <cstdio>

#include "common/address_text.h"
#include "platform/file.h"
#include "platform/file_name.h"

namespace {

constexpr char kFallbackName[] = "Setup.exe";

}  // namespace

size_t PackageNameLimit(const std::string& install_dir) {
  const size_t name_max = platform::MaxFileNameLength(install_dir);
  return name_max > kPackageSuffixRoom ? name_max - kPackageSuffixRoom : 0;
}

std::string PackageFileName(const std::string& url, size_t max_length) {
  // A query or fragment often carries a CDN token: it stays out of the name.
  const std::string_view address = AddressWithoutQuery(url);
  size_t slash = address.rfind('/');
  if (slash == std::string::npos || slash + 1 >= address.size()) return kFallbackName;
  std::string name(address.substr(slash + 1));
  // Also what the system takes as one plain name (on Windows no ':' stream,
  // reserved character or device name such as CON).
  if (!platform::IsPlainFileName(name) || name.find('\\') != std::string::npos ||
      name.size() > max_length) {
    return kFallbackName;
  }
  return name;
}

std::string PackagePath(const std::string& install_dir, const std::string& url,
                        const std::string& channel, int64_t now) {
  const size_t limit = PackageNameLimit(install_dir);
  std::string path = install_dir + PackageFileName(url, limit);
  if (!platform::NameExists(path)) return path;
  char name[512];
  std::snprintf(name, sizeof name, "Pelora%" PRId32 "_%s_newest.exe", static_cast<int32_t>(now),
                channel.c_str());
  if (std::string(name).size() > limit) {
    std::snprintf(name, sizeof name, "Pelora%" PRId32 "_newest.exe", static_cast<int32_t>(now));
  }
  return install_dir + name;
}
