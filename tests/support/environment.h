#pragma once

#include <string>

namespace test_support {

// The process's environment, changed the same way on every platform (the C
// library's table, which getenv reads, and on Windows the process's own block
// too). Change it before a test starts threads. False on failure.
bool SetEnv(const std::string& name, const std::string& value);
bool UnsetEnv(const std::string& name);

}  // namespace test_support
