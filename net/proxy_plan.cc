#include "net/proxy_plan.h"

#include <cctype>
#include <string>

#include "platform/environment.h"
#include "platform/system_proxy/system_proxy.h"

namespace Http {

namespace {

// A PAC script is fetched and run by the lookup; a dead PAC server must not
// hold the request longer than a connection attempt would.
constexpr int kSystemLookupTimeoutMs = 15000;

std::string Getenv(const char* name) {
  return platform::GetEnvironment(name).value_or("");
}

std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find("://");
  std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// "scheme://host[:port]" of an address, without credentials, path or query
// (a signed address carries its secret there).
std::string Origin(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return "(no address)";
  const size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return url.substr(0, start) + authority;
}

// The environment variable libcurl would take for `scheme`, as libcurl reads
// them: the lower-case name first, and for http only the lower-case one (an
// upper-case HTTP_PROXY can be set by a CGI request's "Proxy:" header).
std::string EnvironmentProxyName(const std::string& scheme) {
  const std::string lower = scheme + "_proxy";
  if (!Getenv(lower.c_str()).empty()) return lower;
  if (scheme != "http") {
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!Getenv(upper.c_str()).empty()) return upper;
  }
  if (!Getenv("all_proxy").empty()) return "all_proxy";
  if (!Getenv("ALL_PROXY").empty()) return "ALL_PROXY";
  return "";
}

}  // namespace

ProxyPlan PlanProxy(const std::string& url, bool use_system) {
  ProxyPlan plan;
  const std::string variable = EnvironmentProxyName(SchemeOf(url));
  if (!variable.empty()) {
    plan.source = ProxySource::kEnvironment;
    plan.why = "the environment variable " + variable + " (no_proxy applies)";
    return plan;
  }
  if (use_system) {
    platform::SystemProxyAnswer answer = platform::SystemProxiesFor(url, kSystemLookupTimeoutMs);
    if (!answer.routes.empty()) {
      plan.source = ProxySource::kSystem;
      plan.routes = std::move(answer.routes);
      plan.why = answer.source;
      return plan;
    }
    plan.why = "no proxy variable, and the system names no proxy";
  } else {
    plan.why = "no proxy variable";
  }
  return plan;
}

void ApplyProxyRoute(CURL* easy, const ProxyPlan& plan, size_t index) {
  if (plan.source == ProxySource::kEnvironment) return;
  if (plan.source == ProxySource::kDirect || index >= plan.routes.size()) {
    // An empty proxy is libcurl's "none", environment included.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    return;
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, plan.routes[index].c_str());
}

bool IsProxyRouteFailure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return true;
    default:
      return false;
  }
}

std::string DescribeProxyRoute(const std::string& url, const ProxyPlan& plan, size_t index) {
  std::string way;
  switch (plan.source) {
    case ProxySource::kEnvironment:
      way = "as the environment says";
      break;
    case ProxySource::kDirect:
      way = "direct";
      break;
    case ProxySource::kSystem:
      way = index < plan.routes.size() && !plan.routes[index].empty()
                ? "proxy " + Origin(plan.routes[index])
                : "direct";
      if (plan.routes.size() > 1) {
        way += " (" + std::to_string(index + 1) + " of " + std::to_string(plan.routes.size()) + ")";
      }
      break;
  }
  return "Proxy for " + Origin(url) + ": " + way + ", by " + plan.why + "\n";
}

}  // namespace Http
