#pragma once

#include <string>
#include <vector>

namespace platform {

// Starts `file` with `args` as the administrator through pkexec (an argument
// vector, no shell), in `directory` when it is not empty. Returns once the
// authorisation is decided, without waiting for the program itself: true
// when the program was started, false when pkexec is missing or the prompt
// was declined or failed.
bool RunElevated(const std::string& file, const std::vector<std::string>& args,
                 const std::string& directory);

}  // namespace platform
