#pragma once

#include <string>

#include "platform/file.h"

namespace platform {

// The temporary that ReplaceFileContents writes before its rename, created
// beside `path` as `options` say: "<path><suffix>" after removing whatever
// stands there, or "<path>.<random>" created new, a few names tried. Its name
// in *temporary; an invalid descriptor with *error set on failure. Shared by
// the per-system sources, which differ only in the calls below it.
UniqueFd CreateTemporary(const std::string& path, const ReplaceOptions& options,
                         std::string* temporary, int* error);

}  // namespace platform
