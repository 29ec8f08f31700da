#pragma once

#include <cstdint>
#include <string>

// The package file name taken from its download address: everything after
// the last '/', raw (a query stays part of it). "Setup.exe" when that is
// empty, or when it could leave the install folder: it holds '\' or a NUL, or
// is "." or "..".
std::string PackageFileName(const std::string& url);

// Where the package goes: installDir + PackageFileName(url); when something
// already exists there, installDir + "Pelora<now>_<channel>_newest.exe".
std::string PackagePath(const std::string& installDir, const std::string& url,
                        const std::string& channel, int64_t now);
