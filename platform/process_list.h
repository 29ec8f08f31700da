#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The executable file name (no folder) of every running process that can be
// seen, each in full: the name the running program file has, or, when that
// cannot be read (another user's process), the last part of its first
// command-line word. Processes that show neither are left out.
// Nothing when the process list itself cannot be read.
std::optional<std::vector<std::string>> RunningExecutableNames();

}  // namespace platform
