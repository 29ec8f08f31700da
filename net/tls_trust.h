#pragma once

#include <curl/curl.h>

#include <string>

namespace Http {

// The CA file every HTTPS handle of the process trusts: the value of
// PELORA_CA_BUNDLE when it is set and not empty, else "" for the system store.
std::string TrustedCaFile();

// The CA file an HTTPS proxy's certificate is checked against: the value of
// PELORA_PROXY_CA_BUNDLE when set and not empty, else "" for the system store.
// The server's trust setting never applies to the proxy, nor the reverse.
std::string TrustedProxyCaFile();

// Turns on certificate and host-name verification, for the server and for an
// HTTPS proxy, and points the handle at TrustedCaFile() and
// TrustedProxyCaFile() when there are such (each replaces the system store).
// Call it on every handle, after curl_easy_reset too.
void ApplyTrustSettings(CURL* handle);

}  // namespace Http
