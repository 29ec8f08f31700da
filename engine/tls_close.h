#pragma once

#include <curl/curl.h>

namespace quern {

// Whether a TLS peer ended its side with close_notify. A body that only the
// connection's end delimits is whole only then: without it, the end may be a
// crash or a cut someone made, and libcurl reports it as a clean end.
// Only for libcurl built on OpenSSL; elsewhere nothing is watched.

// Watches the TLS connections `easy` makes for the peer's close_notify.
CURLcode WatchTlsClose(CURL* easy);
// The TLS connection the transfer on `easy` runs on now; null without one.
const void* CurrentTlsConnection(CURL* easy);
// Whether a watched connection is known, and whether its peer's close_notify
// arrived. An unknown connection (not watched) reports true: no claim.
bool TlsCloseSeen(const void* connection);

}  // namespace quern
