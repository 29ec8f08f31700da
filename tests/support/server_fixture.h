#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace test_support {

// What the server fixtures (nginx, apache2, caddy, python, squid) share
// around their own config text, command line and log format.

// Runs `attempt` up to five times while `log()` tells that a port was taken
// between picking and binding (`port_taken`, in the server's own words).
// When it never succeeds, a GoogleTest failure names `server`, the last
// error and the log under `log_title`.
bool StartWithRetry(const std::string& server, const std::string& port_taken,
                    const std::string& log_title,
                    const std::function<bool(std::string* error)>& attempt,
                    const std::function<std::string()>& log);

// An attempt's files: fresh free ports in `ports`, the files of an earlier
// attempt (`stale`) removed and, unless `conf` is empty, `config_text()`
// (made for those ports) written to `conf`. False with the reason in `error`.
bool PrepareAttempt(std::initializer_list<uint16_t*> ports, const std::vector<std::string>& stale,
                    const std::string& conf, const std::function<std::string()>& config_text,
                    std::string* error);

// scheme + "://127.0.0.1:" + port + path
std::string LoopbackUrl(const char* scheme, uint16_t port, const std::string& path = "");
// `s` in double quotes with '"' and '\' escaped: nginx's, apache's and caddy's string syntax.
std::string QuoteConfigString(const std::string& s);
// The number of lines in a log.
int CountLines(const std::string& log);
// The sum of the numbers the lines of a log start with.
uint64_t SumLeadingNumbers(const std::string& log);

}  // namespace test_support
