#pragma once

#include <curl/curl.h>

#include <string>

namespace Http {

// True unless the URL's scheme is plain http. Anything unclear counts as
// secure, which only narrows where its redirects may go.
bool StartsSecure(const std::string& url);

// http and https only, for the request and every redirect, at most
// `max_redirects` of them; a request that began on anything but plain http
// may only be redirected to https, so nothing it carries travels in the
// clear. `url` is the address the request (or download) began with.
void ApplyWebProtocols(CURL* easy, const std::string& url, long max_redirects);

}  // namespace Http
