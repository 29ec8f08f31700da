#pragma once

#include <string>

namespace platform {

// The current user's configuration folder: $XDG_CONFIG_HOME when it holds an
// absolute path, else the home folder followed by "/.config". Empty when
// neither can be found. The folder need not exist yet.
std::string UserConfigDir();

// Creates `path` and any missing parents, new folders readable by the owner
// only. Returns 0 when the folder exists afterwards, else the errno value.
int MakePrivateDirectories(const std::string& path);

}  // namespace platform
