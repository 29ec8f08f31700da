#include <curl/curl.h>
#include <gtest/gtest.h>

#include "tests/support/test_pki.h"

namespace {

// As the entry point does it: libcurl's global state for the whole run, and
// every handle (lookup, reports, engine) trusting the test CA.
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    test_support::TrustTestCa();
  }
  void TearDown() override { curl_global_cleanup(); }
};

[[maybe_unused]] ::testing::Environment* const kAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
