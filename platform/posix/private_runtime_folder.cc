#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/private_runtime_folder.h"

namespace platform {

namespace {

// Empties the folder open as `dir` (and closes it), entering sub-folders by
// descriptor with O_NOFOLLOW: a link inside is removed, never followed.
void EmptyFolder(int dir, int depth) {
  DIR* stream = ::fdopendir(dir);
  if (stream == nullptr) {
    ::close(dir);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR) continue;
    // Deep trees are not ours to walk without end.
    if (depth < 16) {
      const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) EmptyFolder(sub, depth + 1);
    }
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(stream);
}

constexpr char kPrefix[] = "pelora-runtime-";

// Removes the folders of ours in `base` whose process no longer runs.
void RemoveStale(const std::string& base) {
  DIR* stream = ::opendir(base.c_str());
  if (stream == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name.rfind(kPrefix, 0) != 0) continue;
    const size_t digits = sizeof kPrefix - 1;
    const size_t dash = name.find('-', digits);
    if (dash == std::string::npos || dash == digits || dash - digits > 9) continue;
    const std::string pid = name.substr(digits, dash - digits);
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
    stale.push_back(name);
  }
  ::closedir(stream);
  for (const std::string& name : stale) {
    const std::string path = base + "/" + name;
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    struct stat info {};
    // Only a folder of this user that nobody else may enter was one of ours.
    if (::fstat(dir, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
      ::close(dir);
      continue;
    }
    EmptyFolder(dir, 0);
    ::rmdir(path.c_str());
  }
}

}  // namespace

PrivateRuntimeFolder::~PrivateRuntimeFolder() {
  Remove();
}

bool PrivateRuntimeFolder::Create(int* error, const std::string& base) {
  Remove();
  std::vector<std::string> bases;
  if (!base.empty()) {
    bases.push_back(base);
  } else {
    if (::access("/run", W_OK) == 0) bases.emplace_back("/run");
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/') bases.emplace_back(tmp);
    bases.emplace_back("/tmp");
  }
  int last = ENOENT;
  for (const std::string& folder : bases) {
    RemoveStale(folder);
    std::string pattern = folder + "/" + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp makes a new folder, 0700, of the effective user, or fails.
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      return true;
    }
    last = errno;
  }
  if (error != nullptr) *error = last;
  return false;
}

void PrivateRuntimeFolder::Remove() {
  if (path_.empty()) return;
  const int dir = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) EmptyFolder(dir, 0);
  ::rmdir(path_.c_str());
  path_.clear();
}

}  // namespace platform
