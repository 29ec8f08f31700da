/*
 * Holds this platform's rules for file names: what counts as a single name, what separates
 * folders, and how long a name may be, counted in bytes.
 */
#include <unistd.h>

#include "platform/file_name.h"

namespace platform {

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 2 keeps the NUL in the set; without it the view would end after '/'.
  return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

char PathSeparator() {
  return '/';
}

bool IsPathSeparator(char c) {
  return c == '/';
}

size_t MaxFileNameLength(const std::string& folder) {
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  // 255 stands in when pathconf fails or reports no limit.
  return limit > 0 ? static_cast<size_t>(limit) : 255;
}

size_t FileNameLength(std::string_view name) {
  return name.size();
}

}  // namespace platform
