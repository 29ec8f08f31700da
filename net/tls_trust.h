#pragma once

#include <curl/curl.h>

#include <string>

namespace Http {

// The CA file every HTTPS handle of the process trusts: the value of
// PELORA_CA_BUNDLE when it is set and not empty, else "" for the system store
// (on Windows the system's certificate store, loaded through libcurl).
std::string TrustedCaFile();

// Turns on certificate and host-name verification and points the handle at
// TrustedCaFile() when there is one (which then replaces the system store).
// Call it on every handle, after curl_easy_reset too.
void ApplyTrustSettings(CURL* handle);

}  // namespace Http
