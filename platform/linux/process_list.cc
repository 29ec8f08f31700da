#include "platform/process_list.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>

namespace platform {
namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The link names the program file; the kernel marks a file removed since the
// start with this suffix, which is not part of its name.
std::string ExeName(const std::string& proc_dir) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink((proc_dir + "/exe").c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return {};
  target.resize(static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) {
    target.resize(target.size() - kDeleted.size());
  }
  return BaseName(target);
}

// argv[0] is readable for every process, but only as the program set it.
std::string FirstArgumentName(const std::string& proc_dir) {
  std::ifstream in(proc_dir + "/cmdline", std::ios::binary);
  std::string argv0;
  if (!in || !std::getline(in, argv0, '\0')) return {};
  return BaseName(argv0);
}

bool IsProcessId(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> RunningExecutableNames() {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(proc.get())) {
    if (!IsProcessId(entry->d_name)) continue;
    std::string dir = std::string("/proc/") + entry->d_name;
    std::string name = ExeName(dir);
    if (name.empty()) name = FirstArgumentName(dir);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace platform
