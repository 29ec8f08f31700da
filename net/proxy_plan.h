#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Http {

// Which rule chose the way to a server.
enum class ProxySource {
  kEnvironment,  // http_proxy, https_proxy, all_proxy (and no_proxy): libcurl applies them
  kSystem,       // the desktop's or Windows' proxy setting, PAC included
  kDirect,       // nothing set anywhere
};

// The ways to reach one address, in the order to try them.
struct ProxyPlan {
  ProxySource source = ProxySource::kDirect;
  // Only for kSystem: libcurl proxy strings; "" is a direct connection.
  std::vector<std::string> routes;
  std::string why;  // the setting that decided, for the debug line

  // How many ways there are to try (one when libcurl decides or nothing is set).
  size_t Count() const { return routes.empty() ? 1 : routes.size(); }
};

// The order curl users expect: the proxy environment variables when one
// applies to `url`'s scheme; else, with `use_system`, the system's setting
// for `url`; else a direct connection. Looking up the system's setting may
// fetch a PAC script, so this belongs on a worker thread.
ProxyPlan PlanProxy(const std::string& url, bool use_system);

// Sets route `index` of `plan` on the handle: the proxy (or an explicit direct
// connection, which also keeps libcurl from reading the environment); an
// HTTPS proxy is checked as ApplyTrustSettings says. Nothing for the
// environment rule, which libcurl applies itself.
void ApplyProxyRoute(CURL* easy, const ProxyPlan& plan, size_t index);

// Whether `code` says the route itself failed (the proxy could not be
// resolved, reached or spoken to), so that the next route may succeed.
bool IsProxyRouteFailure(CURLcode code);

// One diagnostic line: which way route `index` takes to `url` and why. The
// address is cut to scheme and host and credentials are left out.
std::string DescribeProxyRoute(const std::string& url, const ProxyPlan& plan, size_t index);

}  // namespace Http
