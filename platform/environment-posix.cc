/*
 * Reads and sets environment variables through the C library, passing bytes on unconverted.
 */
#include <cerrno>
#include <cstdlib>

#include "platform/environment.h"

namespace platform {

std::optional<std::string> GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied because a later setenv may change or free getenv's storage.
  return std::string(value);
}

int SetEnvironment(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0 ? 0 : errno;
}

}  // namespace platform
