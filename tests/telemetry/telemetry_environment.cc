#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/environment.h"
#include "tests/support/test_pki.h"

namespace {

// What the entry point does for the real program: libcurl's global state for
// the whole run, the debug output switched on (read once per process) so the
// reports' lines can be captured, and the test CA as the trust setting.
class TelemetryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(test_support::SetEnv("PELORA_DEBUG", "1"));
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    test_support::TrustTestCa();
  }
  void TearDown() override { curl_global_cleanup(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new TelemetryEnvironment);

}  // namespace
