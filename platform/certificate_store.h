#pragma once

namespace platform {

// Whether TLS must be told to load the system's certificate store (libcurl's
// CURLSSLOPT_NATIVE_CA): true on Windows, whose store is no file that OpenSSL
// reads; false where OpenSSL's default CA file and folder are the store.
bool NeedsNativeCertificateStore();

}  // namespace platform
