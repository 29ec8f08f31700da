#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Beside the package the engine keeps "<package>.quern" and
// "<package>.efdindex": the package's name leaves room for the longer one.
inline constexpr size_t kPackageSuffixRoom = sizeof(".efdindex") - 1;

// The longest package name for the folder: its file system's limit on one
// name (pathconf, 255 when unknown) less kPackageSuffixRoom.
size_t PackageNameLimit(const std::string& installDir);

// The package file name taken from its download address: everything after
// the last '/' before the query or fragment, raw (percent escapes stay). The
// query and fragment never become part of it. "Setup.exe" when that is
// empty, longer than `maxLength` bytes, or could leave the install folder:
// it holds '\' or a NUL, or is "." or "..".
std::string PackageFileName(const std::string& url, size_t maxLength = 255 - kPackageSuffixRoom);

// Where the package goes: installDir + PackageFileName(url); when something
// (a link included) already exists there, installDir +
// "Pelora<now>_<channel>_newest.exe" (without the channel when that name is
// too long).
std::string PackagePath(const std::string& installDir, const std::string& url,
                        const std::string& channel, int64_t now);
