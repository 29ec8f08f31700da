#include <gtest/gtest.h>

#include "engine/global_init.h"
#include "tests/support/environment.h"
#include "tests/support/test_pki.h"

namespace {

// The program's start-up order: libcurl once per process, every handle
// trusting the test CA. PELORA_DEBUG turns the debug output on, so tests
// can see what reaches it.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    test_support::SetEnv("PELORA_DEBUG", "1");
    quern::GlobalInit();
    test_support::TrustTestCa();
  }
  void TearDown() override { quern::GlobalUnInit(); }
};

[[maybe_unused]] ::testing::Environment* const kEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace
