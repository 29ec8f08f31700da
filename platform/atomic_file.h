#pragma once

#include <string>
#include <string_view>

namespace platform {

// Replaces the file at `path` with `data` so that a reader, or the file after
// a crash or power loss, shows either the old content or the new one whole:
// a temporary file beside it is written, flushed to disk and renamed over it.
// The new file is readable by the owner only. Returns 0 or the errno value.
int WriteFileAtomically(const std::string& path, std::string_view data);

}  // namespace platform
