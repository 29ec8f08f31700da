/*
 * Accepts only names that stay one entry.
 */
#include "platform/file_name.h"

namespace platform {

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Without the length 2, the set would end before its NUL.
  return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace platform
