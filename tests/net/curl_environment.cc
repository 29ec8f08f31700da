#include <curl/curl.h>
#include <gtest/gtest.h>

#include "tests/support/test_pki.h"

namespace {

// libcurl's process-wide set-up, done once per test process as the program's
// entry point does it; every handle trusts the test CA.
class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    test_support::TrustTestCa();
  }
  void TearDown() override { curl_global_cleanup(); }
};

[[maybe_unused]] ::testing::Environment* const kCurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace
