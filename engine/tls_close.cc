#include "engine/tls_close.h"

#include <openssl/ssl.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace quern {

namespace {

// Connections (SSL objects) by address: watched once their handshake began,
// closed once the peer's close_notify was read. A freed SSL object's address
// may come back for a new connection; its handshake clears the old entry.
struct Watched {
  std::mutex mutex;
  std::unordered_map<const SSL*, bool> closed;
};

Watched& Registry() {
  static Watched* registry = new Watched;  // lives as long as any connection
  return *registry;
}

void OnTlsInfo(const SSL* ssl, int where, int ret) {
  Watched& registry = Registry();
  if ((where & SSL_CB_HANDSHAKE_START) != 0) {
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.closed[ssl] = false;
  } else if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT &&
             (ret & 0xff) == SSL_AD_CLOSE_NOTIFY) {
    // Both bits: SSL_CB_WRITE_ALERT shares SSL_CB_ALERT, and our own
    // close_notify must not count as the peer's.
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.closed[ssl] = true;
  }
}

CURLcode InstallInfoCallback(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(ssl_ctx), OnTlsInfo);
  return CURLE_OK;
}

bool OnOpenSsl() {
  static const bool openssl = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->ssl_version != nullptr &&
           std::strncmp(info->ssl_version, "OpenSSL", 7) == 0;
  }();
  return openssl;
}

}  // namespace

CURLcode WatchTlsClose(CURL* easy) {
  if (!OnOpenSsl()) return CURLE_OK;
  return curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, InstallInfoCallback);
}

const void* CurrentTlsConnection(CURL* easy) {
  curl_tlssessioninfo* session = nullptr;
  if (!OnOpenSsl() || curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK ||
      session == nullptr || session->backend != CURLSSLBACKEND_OPENSSL) {
    return nullptr;
  }
  return session->internals;
}

bool TlsCloseSeen(const void* connection) {
  Watched& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto found = registry.closed.find(static_cast<const SSL*>(connection));
  return found == registry.closed.end() || found->second;
}

}  // namespace quern
