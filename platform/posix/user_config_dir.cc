/*
 * Finds the user's configuration folder and makes missing folders with mode 0700. The folder comes
 * from XDG_CONFIG_HOME, or else is ".config" under the home folder, taken from HOME or the
 * password database; relative paths are passed over, and an empty result means none was found.
 */
#include "platform/user_config_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size, hence the fallback.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] != '/') {
    return {};
  }
  return result->pw_dir;
}

}  // namespace

std::string UserConfigDir() {
  // A relative value is invalid for this variable and is ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return config;
  std::string home = HomeDir();
  if (home.empty()) return {};
  if (home.back() != '/') home += '/';
  return home + ".config";
}

// Makes missing parents first by calling itself: when only "/a" exists, "/a/b/c" makes "/a/b" and
// then "/a/b/c". Returns 0 or an errno value; folders already there keep their mode.
int MakePrivateDirectories(const std::string& path) {
  if (path.empty()) return ENOENT;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    int parent = MakePrivateDirectories(path.substr(0, slash));
    if (parent != 0) return parent;
  }
  // EEXIST means something appeared since the first stat, so the type is checked again.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  }
  return errno;
}

}  // namespace platform
