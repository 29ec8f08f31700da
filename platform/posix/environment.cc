/*
 * Wraps the C library's environment calls; the setters return 0 or an errno value.
 */
#include <cerrno>
#include <cstdlib>

#include "platform/environment.h"

extern char** environ;

namespace platform {

std::optional<std::string> GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // Unset gives nullopt, while a variable set to nothing gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int SetEnvironment(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0 ? 0 : errno;
}

int UnsetEnvironment(const std::string& name) {
  return ::unsetenv(name.c_str()) == 0 ? 0 : errno;
}

std::vector<std::string> EnvironmentNames() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // An entry without '=' is kept whole, since npos as a length takes all the text.
    names.push_back(text.substr(0, text.find('=')));
  }
  return names;
}

}  // namespace platform
