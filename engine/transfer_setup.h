#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "engine/options.h"
#include "engine/transfer_error.h"
#include "net/curl_handles.h"
#include "net/proxy_plan.h"

namespace quern {

// What differs between the probe and a slice; everything else a request
// of the engine sends is set in one place, so the two cannot drift apart.
struct TransferSetup {
  std::string url;               // the address requested now
  std::string origin;            // the address the download began with
  CURLSH* share = nullptr;       // connection cache and TLS sessions of the download
  long connect_timeout_ms = 0;   // 0: libcurl's default
  long total_timeout_ms = 0;     // 0: none
  char* error_buffer = nullptr;  // CURL_ERROR_SIZE bytes, or null
  // The way to the server: route `proxy_route` of the plan; null leaves
  // libcurl its own reading of the proxy variables.
  const Http::ProxyPlan* proxy_plan = nullptr;
  size_t proxy_route = 0;
};

// Sets the options every request of the engine shares: the address, http
// and https only for the request and every redirect (https alone when the
// download began anywhere but plain http), at most 30 redirects, certificate and host
// verification with the trust setting, the low-speed limit and the user
// agent (the request headers go with the handle: Http::Easy::SetHeaders).
// CURLE_OK or the first option that failed.
CURLcode ConfigureTransfer(CURL* easy, const Options& options, const TransferSetup& setup);

// What failed in a finished request of `easy`: `code` with `error_text`, or
// the refused `status`; a proxy's 407 (also on a CONNECT) or a proxy
// certificate that failed verification is marked as the proxy's.
TransferError DescribeFailure(CURL* easy, CURLcode code, long status,
                              const std::string& error_text);

// "Accept-Encoding: identity", the caller's request headers as "name: value"
// lines in key order (but for an Accept-Encoding of their own), then `extra`
// lines. False when libcurl could not allocate.
bool BuildRequestHeaders(const Options& options, const std::vector<std::string>& extra,
                         Http::HeaderList* list);

}  // namespace quern
