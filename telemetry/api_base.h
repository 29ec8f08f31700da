#pragma once

#include <string>

// Scheme and host of the maker's API service, without a trailing '/', shared
// by the release lookup and the behaviour reports: the environment variable
// PELORA_API_BASE when it is set and not empty, else the build's setting.
std::string ApiBaseAddress();

// The build's version ("1.0.0").
std::string InstallerVersion();

// The User-Agent of the installer's requests to the API service:
// "pelora-installer/" followed by the build's version.
std::string InstallerUserAgent();
