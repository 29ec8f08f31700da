#pragma once

#include <string>
#include <vector>

namespace platform {

// What the user's system settings say about reaching `url`.
struct SystemProxyAnswer {
  // The proxies to try, in order, as libcurl takes them ("http://host:port",
  // "socks5://host:port"); an empty entry means a direct connection.
  std::vector<std::string> routes;
  // Why: the setting that gave the answer, for diagnostics ("GNOME manual
  // setting", "PAC script http://...", ...). Empty when the system has none.
  std::string source;
};

// Asks the desktop's proxy settings (manual, PAC or automatic detection)
// which routes lead to `url`. An answer with no routes means the system
// names no proxy or could not be asked; a lookup never takes longer than
// `timeout_ms` (a PAC script fetched from a dead server must not hold a download).
SystemProxyAnswer SystemProxiesFor(const std::string& url, int timeout_ms);

}  // namespace platform
