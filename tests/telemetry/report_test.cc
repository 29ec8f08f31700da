/*
 * Checks behaviour reports from the caller's side and the service's side at once. Each test points
 * PELORA_API_BASE at a local TLS server or at a refusing port, hands data to ReportBehavior on a
 * Statistics object with fixed facts, and calls FinishReports to wait for, or cut short, what is
 * still under way. The requests the server recorded and the lines captured from standard error are
 * then compared with expected texts. FinishReports closes an object to further reports, so every
 * test makes its own Statistics.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/api_base.h"
#include "telemetry/statistics.h"
#include "tests/support/programmable_server.h"
#include "tests/support/stderr_capture.h"

namespace {

using test_support::ProgrammableServer;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr char kAnswer[] = "{\"code\":1000,\"msg\":\"\xe6\x88\x90\xe5\x8a\x9f\"}";

Json::Value Action(int code) {
  Json::Value data(Json::objectValue);
  data["action"] = code;
  return data;
}

// The five headers a report sets, in the order they arrived.
Headers ReportHeaders(const ProgrammableServer::Request& request) {
  // The set filters by exact name, while `found` keeps the arrival order and any repeats, so a
  // header sent twice makes the comparison fail.
  static const std::set<std::string> kNames = {"App", "Content-Type", "DeviceID", "Platform",
                                               "Source"};
  Headers found;
  for (const auto& header : request.headers) {
    if (kNames.count(header.first) != 0) found.push_back(header);
  }
  return found;
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ProgrammableServer>(
        ProgrammableServer::Tls::kOn, [](const ProgrammableServer::Request&) {
          ProgrammableServer::Reply reply;
          reply.header_lines = {"Content-Type: application/json"};
          reply.body = kAnswer;
          return reply;
        });
    ASSERT_TRUE(server_->Start());
    if (const char* old = std::getenv("PELORA_API_BASE")) saved_base_ = old;
    SetApiBase(server_->Url(""));
  }
  void TearDown() override {
    if (saved_base_) {
      ::setenv("PELORA_API_BASE", saved_base_->c_str(), 1);
    } else {
      ::unsetenv("PELORA_API_BASE");
    }
  }

  static void SetApiBase(const std::string& base) { ::setenv("PELORA_API_BASE", base.c_str(), 1); }

  // Known facts. The flags that this suite's own processes could set
  // (avp, avira) start true, so a scan cannot change the body.
  static std::unique_ptr<Statistics> KnownStatistics() {
    auto stats = std::make_unique<Statistics>();
    stats->osVersion = "10.0.19045.48";
    stats->channel = "beta";
    stats->deviceId = "0123456789abcdef0123456789abcdef-1700000000000000";
    stats->hasKsafe = true;
    stats->hasAvira = true;
    stats->hasAvp = true;
    return stats;
  }

  std::unique_ptr<ProgrammableServer> server_;

 private:
  // Being optional, it tells a variable that was not set from one set to empty text, so TearDown
  // can unset the one and restore the other.
  std::optional<std::string> saved_base_;
};

TEST_F(ReportTest, PostsTheCompactBodyWithFiveHeadersAndLogsBothLines) {
  auto stats = KnownStatistics();
  const std::string log = test_support::CaptureStderr([&] {
    stats->ReportBehavior(Action(BEHAVIOR_STARTUP));
    // Waits inside the capture, because the answer's log line is written when the response has
    // come in, after ReportBehavior has returned.
    EXPECT_TRUE(stats->FinishReports(std::chrono::seconds(30)));
  });
  // Members come in the order of their names, "360" first, without spaces; the text is matched
  // byte for byte against the request and the log line.
  const std::string body =
      R"({"data":{"360":false,"action":23,"avira":true,"avp":true,"hips":false,)"
      R"("ksafe":true,"mcafee":false,"os_version":"10.0.19045.48","qq_pc":false},)"
      R"("report_type":"service"})";

  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/collect");
  EXPECT_EQ(requests[0].body, body);
  const Headers expected_headers = {{"App", "Pelora_pc"},
                                    {"Content-Type", "application/json"},
                                    {"DeviceID", stats->deviceId},
                                    {"Platform", "pc"},
                                    {"Source", "beta"}};
  EXPECT_EQ(ReportHeaders(requests[0]), expected_headers);
  EXPECT_EQ(requests[0].Header("User-Agent"), InstallerUserAgent());

  EXPECT_NE(log.find("Behavior data: " + body + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("Statistics rsp: ") + kAnswer + "\n"), std::string::npos) << log;
}

TEST_F(ReportTest, LineBreaksInTheFactsAddNoHeaders) {
  auto stats = KnownStatistics();
  stats->channel = "beta\r\nX-Injected: 1";
  // The explicit length of 15 keeps the NULs that a plain literal would end at: 13 characters up
  // to the "2", the written NUL and the literal's own terminator. The line feed and both NULs are
  // gone from the header value expected below.
  stats->deviceId = std::string("id\nX-Other: 2\0", 15);
  stats->ReportBehavior(Action(BEHAVIOR_STARTUP));
  ASSERT_TRUE(stats->FinishReports(std::chrono::seconds(30)));
  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("X-Injected"), "");
  EXPECT_EQ(requests[0].Header("X-Other"), "");
  EXPECT_EQ(requests[0].Header("Source"), "betaX-Injected: 1");
  EXPECT_EQ(requests[0].Header("DeviceID"), "idX-Other: 2");
}

TEST_F(ReportTest, CallerMembersAreKeptExceptTheFlags) {
  struct Case {
    const char* data;
    const char* body;
  };
  // An os_version given by the caller stays, even an empty one, and is filled in from the object
  // when missing, as with action 25. Flags go the other way: "avp":"caller" becomes true and
  // "360":true becomes false, from the object's own members. Other members such as "extra" pass
  // through, with the non-ASCII character escaped and the list's space dropped.
  const Case cases[] = {
      {R"({"action":24,"os_version":"custom"})",
       R"({"data":{"360":false,"action":24,"avira":true,"avp":true,"hips":false,)"
       R"("ksafe":true,"mcafee":false,"os_version":"custom","qq_pc":false},)"
       R"("report_type":"service"})"},
      {R"({"action":26,"avp":"caller","360":true,"os_version":""})",
       R"({"data":{"360":false,"action":26,"avira":true,"avp":true,"hips":false,)"
       R"("ksafe":true,"mcafee":false,"os_version":"","qq_pc":false},)"
       R"("report_type":"service"})"},
      {R"({"action":25,"extra":{"list":[1, "\u4e2d"]}})",
       R"({"data":{"360":false,"action":25,"avira":true,"avp":true,)"
       R"("extra":{"list":[1,"\u4e2d"]},"hips":false,"ksafe":true,"mcafee":false,)"
       R"("os_version":"10.0.19045.48","qq_pc":false},"report_type":"service"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Json::Value data;
    std::string errors;
    std::istringstream in(c.data);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &data, &errors)) << errors;
    // A new object for each case, since FinishReports has closed the previous one; the server
    // lives through the loop and collects, so back() is this case's request.
    auto stats = KnownStatistics();
    stats->ReportBehavior(data);
    ASSERT_TRUE(stats->FinishReports(std::chrono::seconds(30)));
    const auto requests = server_->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().body, c.body);
  }
}

TEST_F(ReportTest, SilentServiceNeitherHoldsTheCallerNorTheTearDown) {
  server_->SetSilent(true);  // connects, then never finishes the TLS handshake
  auto stats = KnownStatistics();
  const std::string log = test_support::CaptureStderr([&] {
    const auto start = std::chrono::steady_clock::now();
    stats->ReportBehavior(Action(BEHAVIOR_CLOSED_NOT_STARTED));
    // Four attempts of 3 s each are still ahead of the request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Four attempts of 3 s make 12 s, longer than both limits together (5.2 s), so a true result
    // means the request was broken off, not waited out.
    EXPECT_TRUE(stats->FinishReports(std::chrono::milliseconds(200), std::chrono::seconds(5)));
  });
  EXPECT_EQ(log.find("Statistics rsp:"), std::string::npos) << "a cut-short report logs nothing";

  // After the tear-down a report is not sent at all.
  const size_t clients = stats->clients.size();
  stats->ReportBehavior(Action(BEHAVIOR_SETUP_STARTED));
  EXPECT_EQ(stats->clients.size(), clients);
}

TEST_F(ReportTest, RefusedServiceLogsAnEmptyAnswer) {
  // A bound socket that does not listen: connections to its port are refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // Port 0 lets the system choose a free port, which getsockname then reads back. The socket stays
  // open until the report has finished, so that no other program can take the port and answer.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  SetApiBase("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

  auto stats = KnownStatistics();
  const std::string log = test_support::CaptureStderr([&] {
    stats->ReportBehavior(Action(BEHAVIOR_SETUP_START_FAILED));
    EXPECT_TRUE(stats->FinishReports(std::chrono::seconds(30)));
  });
  ::close(fd);
  EXPECT_NE(log.find("Behavior data: {\"data\":{\"360\":false,\"action\":28,"), std::string::npos)
      << log;
  // Unlike a report that was cut short, one that failed by itself still logs its answer line, with
  // nothing after the colon and space.
  EXPECT_NE(log.find("Statistics rsp: \n"), std::string::npos) << log;
}

}  // namespace
