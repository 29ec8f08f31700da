#include "tests/app/window_test_support.h"

#include <curl/curl.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "telemetry/statistics.h"

namespace window_test {

namespace {

constexpr int kMarkerAction = 99;

// As the entry point does: libcurl's global state for the whole run.
class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
  // Reports still on their way are ended first, as the entry point does.
  void TearDown() override {
    if (Statistics::Instance().FinishReports()) curl_global_cleanup();
  }
};

[[maybe_unused]] ::testing::Environment* const kCurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace

void ReleaseServiceTest::SetUp() {
  app_test::ReleaseServiceFixture::SetUp();
  if (HasFatalFailure()) return;
  ASSERT_EQ(::mkdir(temp_.Join("bin").c_str(), 0700), 0);
  const std::string browser = temp_.Join("bin/xdg-open");
  ASSERT_TRUE(test_support::WriteFile(
      browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + BrowserLog() + "'\n"));
  ASSERT_EQ(::chmod(browser.c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  SetEnv("PATH", temp_.Join("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  WriteReleases(R"({"channels":{}})");
  Statistics::Instance().channel = "master";
  Statistics::Instance().deviceId = "window-test-device";
}

std::vector<int> ReleaseServiceTest::Actions(size_t expected) {
  Json::Value marker(Json::objectValue);
  marker["action"] = kMarkerAction;
  Statistics::Instance().ReportBehavior(marker);
  std::vector<int> actions;
  const bool marked = Eventually([&] {
    actions.clear();
    bool seen = false;
    std::istringstream lines(test_support::ReadFile(temp_.Join("reports.jsonl")));
    std::string line;
    while (std::getline(lines, line)) {
      Json::Value root;
      if (!Json::Reader().parse(line, root)) continue;
      const int action = root["body"]["data"]["action"].asInt();
      if (action == kMarkerAction) {
        seen = true;
      } else {
        actions.push_back(action);
      }
    }
    return seen && actions.size() >= expected;
  });
  EXPECT_TRUE(marked) << "the marker report or an expected one did not arrive";
  return actions;
}

}  // namespace window_test
