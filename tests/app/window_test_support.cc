#include "tests/app/window_test_support.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <json/json.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "telemetry/statistics.h"
#include "tests/support/test_pki.h"

extern char** environ;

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

pid_t Spawn(const std::vector<std::string>& argv, const std::string& out_file,
            const std::string& err_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int WaitExit(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ReleaseServiceTest::SetUp() {
  for (const char* dir : {"packages", "runtime", "config", "data", "home", "bin"}) {
    ASSERT_EQ(::mkdir(temp_.Join(dir).c_str(), 0700), 0);
  }
  const std::string browser = temp_.Join("bin/xdg-open");
  ASSERT_TRUE(test_support::WriteFile(
      browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + BrowserLog() + "'\n"));
  ASSERT_EQ(::chmod(browser.c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  SetEnv("PATH", temp_.Join("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  SetEnv("PELORA_CA_BUNDLE", test_support::TestPki::Get().ca_file);
  SetEnv("XDG_RUNTIME_DIR", temp_.Join("runtime"));
  SetEnv("XDG_CONFIG_HOME", temp_.Join("config"));
  SetEnv("XDG_DATA_HOME", temp_.Join("data"));
  SetEnv("HOME", temp_.Join("home"));
  WriteReleases(R"({"channels":{}})");
  Statistics::Instance().channel = "master";
  Statistics::Instance().deviceId = "window-test-device";
}

void ReleaseServiceTest::TearDown() {
  StopServer();
  for (auto& [name, value] : saved_env_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ReleaseServiceTest::SetEnv(const std::string& name, const std::string& value) {
  if (!saved_env_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ReleaseServiceTest::AddRecordingPackage(const std::string& name) {
  ASSERT_TRUE(test_support::WriteFile(
      temp_.Join("packages/" + name),
      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/setup-ran.tmp\"\n"
      "mv \"$(dirname \"$0\")/setup-ran.tmp\" \"$(dirname \"$0\")/setup-ran.txt\"\n"));
}

void ReleaseServiceTest::WriteReleases(const std::string& json) {
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("releases.json"), json));
}

void ReleaseServiceTest::StartServer(unsigned long long rate) {
  const test_support::TestPki& pki = test_support::TestPki::Get();
  std::vector<std::string> argv{std::string(PELORA_BIN_DIR) + "/pelora-release-server",
                                "--cert",
                                pki.server_cert,
                                "--key",
                                pki.server_key,
                                "--releases",
                                temp_.Join("releases.json"),
                                "--packages",
                                temp_.Join("packages"),
                                "--reports",
                                temp_.Join("reports.jsonl"),
                                "--port-file",
                                temp_.Join("port"),
                                "--rate",
                                std::to_string(rate),
                                "--verbose"};
  server_pid_ = Spawn(argv, temp_.Join("server.out"), temp_.Join("server.log"));
  ASSERT_GT(server_pid_, 0);
  ASSERT_TRUE(Eventually([&] { return test_support::FileExists(temp_.Join("port")); }))
      << test_support::ReadFile(temp_.Join("server.log"));
  std::string port;
  ASSERT_TRUE(Eventually([&] {
    port = test_support::ReadFile(temp_.Join("port"));
    return port.find('\n') != std::string::npos;
  }));
  port.erase(port.find_last_not_of('\n') + 1);
  base_ = "https://127.0.0.1:" + port;
  SetEnv("PELORA_API_BASE", base_);
}

void ReleaseServiceTest::StopServer() {
  if (server_pid_ <= 0) return;
  // Idle keep-alive connections would hold a polite stop up for seconds.
  ::kill(server_pid_, SIGTERM);
  WaitExit(server_pid_, std::chrono::seconds(1));
  server_pid_ = -1;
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
