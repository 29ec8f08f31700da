#pragma once

#include <string>

namespace platform {

// Absolute path of the running program's file; empty when it cannot be read.
std::string SelfExecutablePath();

// The last part of SelfExecutablePath(), the program file's own name (after
// the last '/', on Windows also '\\'); empty when the path cannot be read.
std::string SelfExecutableName();

}  // namespace platform
