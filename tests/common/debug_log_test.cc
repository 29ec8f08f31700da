#include "common/debug_log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/environment.h"
#include "tests/support/stderr_capture.h"

// PELORA_DEBUG is read once per process; the test binary's main sets it
// before any log call through the environment CTest gives it.
TEST(DebugLogTest, LongLinesArriveWhole) {
  ASSERT_TRUE(test_support::SetEnv("PELORA_DEBUG", "1"));
  std::string big(5000, 'x');
  std::string out = test_support::CaptureStderr([&] {
    DebugLogA("Channel: %s\n", big.c_str());
    DebugLogW(L"Behavior data: %ls %d\n", L"\u4E0B\u8F7D", 7);
  });
  EXPECT_EQ(out, "Channel: " + big + "\nBehavior data: \u4E0B\u8F7D 7\n");
}
