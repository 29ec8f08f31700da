#include "net/tls_trust.h"

#include "platform/certificate_store.h"
#include "platform/environment.h"

namespace Http {

std::string TrustedCaFile() {
  return platform::GetEnvironment("PELORA_CA_BUNDLE").value_or(std::string());
}

std::string TrustedProxyCaFile() {
  return platform::GetEnvironment("PELORA_PROXY_CA_BUNDLE").value_or(std::string());
}

void ApplyTrustSettings(CURL* handle) {
  if (handle == nullptr) return;
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca_file = TrustedCaFile();
  if (!ca_file.empty()) {
    // libcurl copies the text. Without the CA folder only the named file is trusted.
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  } else if (platform::NeedsNativeCertificateStore()) {
    // Windows users manage trust in the system store; the named file, when
    // set, replaces it like it replaces the system's CA file elsewhere.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
  curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  const std::string proxy_ca_file = TrustedProxyCaFile();
  if (!proxy_ca_file.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, proxy_ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  } else if (platform::NeedsNativeCertificateStore()) {
    curl_easy_setopt(handle, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
}

}  // namespace Http
