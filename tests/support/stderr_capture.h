#pragma once

#include <functional>
#include <string>

namespace test_support {

// Runs fn with file descriptor 2 redirected to a pipe; returns what was written.
std::string CaptureStderr(const std::function<void()>& fn);

}  // namespace test_support
