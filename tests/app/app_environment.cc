#include <curl/curl.h>
#include <gtest/gtest.h>

#include "telemetry/statistics.h"
#include "tests/support/test_pki.h"

namespace {

// As the entry point does it: libcurl's global state for the whole run, every
// handle (lookup, reports, engine) trusting the test CA, and the bounded wait
// for reports at the end.
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    test_support::TrustTestCa();
  }
  // Reports still in flight end before libcurl's global state goes.
  void TearDown() override {
    if (Statistics::Instance().FinishReports()) Statistics::Instance().clients.clear();
    curl_global_cleanup();
  }
};

[[maybe_unused]] ::testing::Environment* const kAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
