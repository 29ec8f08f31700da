/*
 * Sets a curl handle's certificate checks twice over, once for the server and once for an HTTPS
 * proxy. Each side reads its own environment variable at every call, and an empty result leaves
 * that side's CA options untouched.
 */
#include "net/tls_trust.h"

#include <cstdlib>

namespace Http {

std::string TrustedCaFile() {
  // getenv gives null for an unset name, and building a std::string from null is undefined.
  const char* bundle = std::getenv("PELORA_CA_BUNDLE");
  return bundle != nullptr ? std::string(bundle) : std::string();
}

std::string TrustedProxyCaFile() {
  const char* bundle = std::getenv("PELORA_PROXY_CA_BUNDLE");
  return bundle != nullptr ? std::string(bundle) : std::string();
}

void ApplyTrustSettings(CURL* handle) {
  if (handle == nullptr) return;
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes libcurl require that the certificate names the host connected to.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca_file = TrustedCaFile();
  if (!ca_file.empty()) {
    // libcurl copies the text. Without the CA folder only the named file is trusted.
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  const std::string proxy_ca_file = TrustedProxyCaFile();
  if (!proxy_ca_file.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, proxy_ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  }
}

}  // namespace Http
