#include "engine/transfer_setup.h"

#include <string>
#include <vector>

#include "common/text.h"
#include "engine/tls_close.h"
#include "net/tls_trust.h"
#include "net/web_protocols.h"

namespace quern {

namespace {

// Newer libcurl stops after 30 redirects; older ones would follow a loop forever.
constexpr long kMaxRedirects = 30;

// Hands the header blocks of a request and its reply to the caller; the rest
// of libcurl's trace (connection notes, body bytes) stays out.
int ForwardHeaders(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  const auto* options = static_cast<const Options*>(user);
  if ((type == CURLINFO_HEADER_OUT || type == CURLINFO_HEADER_IN) && options->header_functor) {
    options->header_functor(type == CURLINFO_HEADER_OUT, std::string(data, size));
  }
  return 0;
}

}  // namespace

bool BuildRequestHeaders(const Options& options, const std::vector<std::string>& extra,
                         Http::HeaderList* list) {
  *list = Http::HeaderList();
  // The file's own bytes, never a compressed form of them: what is written
  // is what the hash and the size describe.
  if (!list->Append("Accept-Encoding: identity")) return false;
  for (const auto& [name, value] : options.request_headers) {
    if (AsciiLower(name) == "accept-encoding") continue;
    if (!list->Append(name + ": " + value)) return false;
  }
  for (const std::string& line : extra) {
    if (!list->Append(line)) return false;
  }
  return true;
}

CURLcode ConfigureTransfer(CURL* easy, const Options& options, const TransferSetup& setup) {
  // Every option is set even after a failure, so the first failure is the one reported.
  CURLcode first = CURLE_OK;
  const auto set = [&first](CURLcode code) {
    if (first == CURLE_OK) first = code;
  };
  if (setup.error_buffer != nullptr) {
    setup.error_buffer[0] = '\0';
    set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, setup.error_buffer));
  }
  if (options.header_functor) {
    set(curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, ForwardHeaders));
    set(curl_easy_setopt(easy, CURLOPT_DEBUGDATA, const_cast<Options*>(&options)));
    set(curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L));
  } else {
    set(curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L));
  }
  // Every range has a connection of its own, so HTTP/2 would multiplex
  // nothing; its framing and flow control only cost both ends CPU (against
  // caddy a 1 GiB download took 1.7 times as long over HTTP/2).
  set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy, CURLOPT_URL, setup.url.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
  Http::ApplyWebProtocols(easy, setup.origin.empty() ? setup.url : setup.origin, kMaxRedirects);
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  Http::ApplyTrustSettings(easy);
  set(WatchTlsClose(easy));
  if (setup.share != nullptr) set(curl_easy_setopt(easy, CURLOPT_SHARE, setup.share));
  if (setup.proxy_plan != nullptr)
    Http::ApplyProxyRoute(easy, *setup.proxy_plan, setup.proxy_route);
  const long connect_timeout_ms =
      setup.connect_timeout_ms > 0 ? setup.connect_timeout_ms : options.transfer_conn_timeout;
  if (connect_timeout_ms > 0) {
    set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms));
  }
  if (options.use_netrc) {
    set(curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL)));
    if (!options.netrc_file.empty()) {
      set(curl_easy_setopt(easy, CURLOPT_NETRC_FILE, options.netrc_file.c_str()));
    }
  }
  if (setup.total_timeout_ms > 0) {
    set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, setup.total_timeout_ms));
  }
  // A peer that stops sending with the connection open would hold the run forever.
  if (options.low_speed_limit > 0 && options.low_speed_time > 0) {
    set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                         static_cast<long>(options.low_speed_limit)));
    set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time)));
  }
  if (!options.user_agent.empty()) {
    set(curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str()));
  }
  return first;
}

TransferError DescribeFailure(CURL* easy, CURLcode code, long status,
                              const std::string& error_text) {
  TransferError error;
  long connect_status = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status);
  long proxy_verify = 0;
  curl_easy_getinfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT, &proxy_verify);
  if (connect_status == 407 || status == 407) {
    error.http_status = 407;
    error.at_proxy = true;
    return error;
  }
  if (status != 0) {
    error.http_status = status;
    error.message = error_text;
    return error;
  }
  error.curl_code = static_cast<int>(code);
  error.message = error_text.empty() && code != CURLE_OK ? curl_easy_strerror(code) : error_text;
  error.at_proxy = proxy_verify != 0;
  return error;
}

}  // namespace quern
