#pragma once

#include <string>

namespace platform {

// Absolute path of the running program's file; empty when it cannot be read.
std::string SelfExecutablePath();

// The last part of SelfExecutablePath(), the program file's own name (after
// the last '/', on Windows also '\\'); empty when the path cannot be read.
std::string SelfExecutableName();

// The name the program was started by: the last part of the name it was run
// as, which for a program started through a symbolic link is the link's name,
// not its target's. SelfExecutableName() when that cannot be read.
std::string StartedProgramName();

}  // namespace platform
