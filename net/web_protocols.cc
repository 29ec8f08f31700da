/*
 * Restricts a curl handle to web protocols, with the scheme of the starting URL deciding which of
 * them a redirect may use.
 */
#include "net/web_protocols.h"

#include <algorithm>

namespace Http {

bool StartsSecure(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon != 4) return true;
  return !std::equal(url.begin(), url.begin() + 4, "http", [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
  });
}

void ApplyWebProtocols(CURL* easy, const std::string& url, long max_redirects) {
  const bool secure = StartsSecure(url);
#if LIBCURL_VERSION_NUM >= 0x075500  // 7.85.0 brought the _STR forms
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
#else
  const long web = CURLPROTO_HTTP | CURLPROTO_HTTPS;
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS, web);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS,
                   secure ? static_cast<long>(CURLPROTO_HTTPS) : web);
#endif
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirects);
}

}  // namespace Http
