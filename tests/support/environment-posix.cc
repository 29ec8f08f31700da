/*
 * Sets and removes environment variables through setenv, told by the 1 to overwrite, and unsetenv.
 */
#include <cstdlib>

#include "tests/support/environment.h"

namespace test_support {

bool SetEnv(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool UnsetEnv(const std::string& name) {
  return ::unsetenv(name.c_str()) == 0;
}

}  // namespace test_support
