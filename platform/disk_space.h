#pragma once

#include <string>

namespace platform {

// Space available to this user, in MiB, on the file system that holds `path`
// or, when it does not exist yet, its nearest existing ancestor (relative
// paths count from the current folder). 0 for an empty path or on failure.
float GetFreeSpaceMB(const std::string& path);

}  // namespace platform
