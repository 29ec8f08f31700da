/*
 * Holds the shared steps of starting a test server and reading its log. StartWithRetry repeats a
 * caller's attempt, which can use PrepareAttempt to choose ports, clear old files and write a
 * config before it launches the server. The other functions are text helpers for URLs, quoted
 * config strings and line-based logs.
 */
#include "tests/support/server_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace test_support {

bool StartWithRetry(const std::string& server, const std::string& port_taken,
                    const std::string& log_title,
                    const std::function<bool(std::string* error)>& attempt,
                    const std::function<std::string()>& log) {
  std::string error;
  for (int i = 0; i < 5; ++i) {
    if (attempt(&error)) return true;
    // Only a port taken between picking and binding is worth another try.
    if (log().find(port_taken) == std::string::npos) break;
  }
  ADD_FAILURE() << server << " did not start: " << error << "\n" << log_title << ":\n" << log();
  return false;
}

bool PrepareAttempt(std::initializer_list<uint16_t*> ports, const std::vector<std::string>& stale,
                    const std::string& conf, const std::function<std::string()>& config_text,
                    std::string* error) {
  if (!PickFreePorts(ports)) {
    *error = "no free loopback ports";
    return false;
  }
  // A log left from the last attempt would still hold the port-taken message and make
  // StartWithRetry repeat an unrelated failure. A path that does not exist is no error here.
  for (const std::string& path : stale) std::filesystem::remove(path);
  // config_text must run after the ports are picked; with an empty conf it is not called and may
  // be an empty function.
  if (!conf.empty() && !WriteFile(conf, config_text())) {
    *error = "cannot write " + conf;
    return false;
  }
  return true;
}

std::string LoopbackUrl(const char* scheme, uint16_t port, const std::string& path) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

std::string QuoteConfigString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int CountLines(const std::string& log) {
  std::istringstream in(log);
  int count = 0;
  std::string line;
  while (std::getline(in, line)) ++count;
  return count;
}

uint64_t SumLeadingNumbers(const std::string& log) {
  std::istringstream in(log);
  uint64_t total = 0;
  std::string line;
  while (std::getline(in, line)) total += std::strtoull(line.c_str(), nullptr, 10);
  return total;
}

}  // namespace test_support
