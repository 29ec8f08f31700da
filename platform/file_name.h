#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Whether `name` can be one file's name in a folder as it stands: not empty,
// not "." or "..", no separator or NUL; on Windows also none of <>:"|?* or
// the control characters (':' would name a data stream), no trailing dot or
// space, and no device name such as CON, NUL or COM1, with or without an
// extension.
bool IsPlainFileName(std::string_view name);

// The separator the system writes between a path's parts: '/', on Windows '\\'.
char PathSeparator();

// Whether `c` separates a path's parts: '/', on Windows also '\\'.
bool IsPathSeparator(char c);

// The longest file name the folder's file system takes (NAME_MAX, or the
// volume's longest component on Windows); 255 when it cannot be read.
size_t MaxFileNameLength(const std::string& folder);

// The length of the UTF-8 `name` in the unit MaxFileNameLength counts: bytes,
// on Windows UTF-16 code units.
size_t FileNameLength(std::string_view name);

}  // namespace platform
