#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace test_support {

// The Windows tests' way to the host (tests/support/host_runner.py, started by
// the test run): it starts and stops host servers and runs host commands for
// a Windows program under Wine, which can start a Linux program but cannot
// wait for or stop it.
class HostRunner {
 public:
  // Sends one request and reads the answer; false (with the reason in
  // `error`) when the runner cannot be reached or answers "ok": false.
  static bool Call(const nlohmann::json& request, nlohmann::json* answer, std::string* error);
};

}  // namespace test_support
