#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/system_proxy/system_proxy.h"
#include "platform/wide_text.h"

namespace platform {

namespace {

// The strings WinHTTP hands out are ours to free with GlobalFree.
struct GlobalText {
  LPWSTR text = nullptr;
  ~GlobalText() {
    if (text != nullptr) ::GlobalFree(text);
  }
};

struct InternetHandle {
  HINTERNET handle = nullptr;
  ~InternetHandle() {
    if (handle != nullptr) ::WinHttpCloseHandle(handle);
  }
};

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Entries of a WinHTTP list: separated by ';' or white space.
std::vector<std::wstring> SplitList(const std::wstring& list) {
  std::vector<std::wstring> entries;
  std::wstring current;
  for (wchar_t c : list) {
    if (c == L';' || std::iswspace(c)) {
      if (!current.empty()) entries.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) entries.push_back(current);
  return entries;
}

// "*.corp.test" style matching, case-blind, '*' for any run of characters.
bool WildcardMatch(const std::wstring& pattern, const std::wstring& text) {
  size_t p = 0, t = 0, star = std::wstring::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = t;
    } else if (star != std::wstring::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

struct UrlParts {
  std::wstring scheme;  // lower case
  std::wstring host;    // lower case, without brackets
};

bool SplitUrl(const std::wstring& url, UrlParts* parts) {
  const size_t colon = url.find(L"://");
  if (colon == std::wstring::npos) return false;
  parts->scheme = Lower(url.substr(0, colon));
  size_t start = colon + 3;
  size_t end = url.find_first_of(L"/?#", start);
  std::wstring authority = url.substr(start, end == std::wstring::npos ? end : end - start);
  const size_t at = authority.rfind(L'@');
  if (at != std::wstring::npos) authority.erase(0, at + 1);
  std::wstring host;
  if (!authority.empty() && authority[0] == L'[') {
    const size_t close = authority.find(L']');
    host = authority.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
  } else {
    host = authority.substr(0, authority.find(L':'));
  }
  parts->host = Lower(host);
  return !parts->host.empty();
}

// The bypass list of the "Proxy" settings page: host patterns, and
// "<local>" for names without a dot.
bool Bypassed(const std::wstring& bypass, const UrlParts& url) {
  for (const std::wstring& entry : SplitList(Lower(bypass))) {
    if (entry == L"<local>") {
      if (url.host.find(L'.') == std::wstring::npos && url.host.find(L':') == std::wstring::npos) {
        return true;
      }
      continue;
    }
    std::wstring pattern = entry;
    // "https://host" entries name a scheme too.
    const size_t colon = pattern.find(L"://");
    if (colon != std::wstring::npos) {
      if (pattern.substr(0, colon) != url.scheme) continue;
      pattern.erase(0, colon + 3);
    }
    if (WildcardMatch(pattern, url.host)) return true;
  }
  return false;
}

// One proxy as libcurl takes it. WinHTTP names bare "host:port" for HTTP
// proxies and "socks=host:port" for SOCKS, which Windows speaks as version 4.
std::string ToRoute(const std::wstring& proxy) {
  return WideToUtf8(proxy.find(L"://") == std::wstring::npos ? L"http://" + proxy : proxy);
}

// The manual setting: one proxy for everything ("host:port"), or one per
// scheme ("http=a:80;https=b:443;socks=c:1080").
std::vector<std::string> ManualRoutes(const std::wstring& setting, const std::wstring& scheme) {
  std::vector<std::string> routes;
  std::wstring socks;
  for (const std::wstring& entry : SplitList(setting)) {
    const size_t equals = entry.find(L'=');
    if (equals == std::wstring::npos) {
      routes.push_back(ToRoute(entry));
      continue;
    }
    const std::wstring kind = Lower(entry.substr(0, equals));
    const std::wstring address = entry.substr(equals + 1);
    if (address.empty()) continue;
    if (kind == scheme) routes.push_back(ToRoute(address));
    if (kind == L"socks") socks = address;
  }
  if (routes.empty() && !socks.empty()) routes.push_back("socks4://" + WideToUtf8(socks));
  return routes;
}

// Runs a PAC script, or finds one by automatic detection. False when there
// is no answer; `routes` then stays empty and the manual setting may apply.
bool AutoRoutes(const std::wstring& url, const std::wstring& config_url, bool detect,
                int timeout_ms, std::vector<std::string>* routes) {
  InternetHandle session;
  session.handle = ::WinHttpOpen(L"pelora-proxy-lookup", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session.handle == nullptr) return false;
  ::WinHttpSetTimeouts(session.handle, timeout_ms, timeout_ms, timeout_ms, timeout_ms);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (!config_url.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = config_url.c_str();
  } else if (detect) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    return false;
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!::WinHttpGetProxyForUrl(session.handle, url.c_str(), &options, &info)) return false;
  GlobalText proxies{info.lpszProxy};
  GlobalText bypass{info.lpszProxyBypass};
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && proxies.text != nullptr) {
    for (const std::wstring& entry : SplitList(proxies.text)) routes->push_back(ToRoute(entry));
  }
  return true;
}

// What the lookup thread hands back; shared, as a lookup given up on may
// still finish after its caller has gone.
struct AutoLookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool answered = false;
  std::vector<std::string> routes;
};

// AutoRoutes within `timeout_ms`. WinHTTP may hold a script's download or
// the detection far longer than the session's time-outs say (Wine waits as
// long as the script's server stays silent), so the lookup runs on a thread
// of its own and a late answer is dropped.
bool BoundedAutoRoutes(const std::wstring& url, const std::wstring& config_url, bool detect,
                       int timeout_ms, std::vector<std::string>* routes) {
  if (config_url.empty() && !detect) return false;
  auto lookup = std::make_shared<AutoLookup>();
  try {
    std::thread([lookup, url, config_url, detect, timeout_ms] {
      std::vector<std::string> found;
      const bool answered = AutoRoutes(url, config_url, detect, timeout_ms, &found);
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->answered = answered;
      lookup->routes = std::move(found);
      lookup->done = true;
      lookup->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  if (!lookup->finished.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&lookup] { return lookup->done; })) {
    return false;
  }
  if (!lookup->answered) return false;
  *routes = std::move(lookup->routes);
  return true;
}

}  // namespace

SystemProxyAnswer SystemProxiesFor(const std::string& url, int timeout_ms) {
  SystemProxyAnswer answer;
  const std::wstring wide_url = Utf8ToWide(url);
  UrlParts parts;
  if (wide_url.empty() || !SplitUrl(wide_url, &parts)) return answer;

  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return answer;
  GlobalText config_url{config.lpszAutoConfigUrl};
  GlobalText proxy{config.lpszProxy};
  GlobalText bypass{config.lpszProxyBypass};

  const std::wstring script = config_url.text != nullptr ? config_url.text : L"";
  const std::string source = !script.empty()
                                 ? "Windows proxy setting, PAC script " + WideToUtf8(script)
                                 : "Windows proxy setting, automatic detection";
  std::vector<std::string> routes;
  if (BoundedAutoRoutes(wide_url, script, config.fAutoDetect != FALSE,
                        timeout_ms > 0 ? timeout_ms : 1, &routes)) {
    // A script's word is final, a direct answer included.
    answer.routes = std::move(routes);
    if (!answer.routes.empty()) answer.source = source;
    return answer;
  }
  if (proxy.text == nullptr) return answer;
  if (bypass.text != nullptr && Bypassed(bypass.text, parts)) return answer;
  answer.routes = ManualRoutes(proxy.text, parts.scheme);
  if (!answer.routes.empty()) answer.source = "Windows proxy setting (manual)";
  return answer;
}

}  // namespace platform
