/*
 * Checks that ApiBaseAddress follows PELORA_API_BASE at each call, falls back to the build's
 * default when it is unset or empty, and drops trailing slashes.
 */
#include "telemetry/api_base.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/environment.h"

namespace {

TEST(ApiBaseTest, EnvironmentOverridesTheBuildSetting) {
  // A copy, since changing the variable can invalidate getenv's pointer; optional tells unset from
  // empty.
  std::optional<std::string> saved;
  if (const char* old = std::getenv("PELORA_API_BASE")) saved = old;
  struct Case {
    const char* environment;  // nullptr: unset
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, PELORA_API_BASE_DEFAULT},
      {"", PELORA_API_BASE_DEFAULT},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://127.0.0.1:8443//", "https://127.0.0.1:8443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment ? c.environment : "(unset)");
    if (c.environment != nullptr) {
      test_support::SetEnv("PELORA_API_BASE", c.environment);
    } else {
      test_support::UnsetEnv("PELORA_API_BASE");
    }
    // EXPECT rather than ASSERT, so a failed case still reaches the restore below.
    EXPECT_EQ(ApiBaseAddress(), c.expected);
  }
  if (saved) {
    test_support::SetEnv("PELORA_API_BASE", saved->c_str());
  } else {
    test_support::UnsetEnv("PELORA_API_BASE");
  }
}

}  // namespace
