#pragma once

#include <string>

namespace platform {

// Absolute path of the running program's file; empty when it cannot be read.
std::string SelfExecutablePath();

}  // namespace platform
