#pragma once

#include <string_view>

namespace platform {

// Whether `name` can be one file's name in a folder as it stands: not empty,
// not "." or "..", no separator or NUL; on Windows also none of <>:"|?* or
// the control characters (':' would name a data stream), no trailing dot or
// space, and no device name such as CON, NUL or COM1, with or without an
// extension.
bool IsPlainFileName(std::string_view name);

}  // namespace platform
