#include "app/version_lookup.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "net/http_client.h"
#include "tests/support/programmable_server.h"

namespace {

using test_support::ProgrammableServer;

TEST(VersionLookupTest, QueryEncodesTheChannel) {
  EXPECT_EQ(VersionQueryUrl("https://api.test", "master"),
            "https://api.test/api/version?channel=master&type=0&is_test=0&apply_type=0");
  EXPECT_EQ(VersionQueryUrl("https://api.test", "a b&c=d/渠-_.~"),
            "https://api.test/api/version?channel=a%20b%26c%3Dd%2F%E6%B8%A0-_.~"
            "&type=0&is_test=0&apply_type=0");
  EXPECT_EQ(VersionQueryUrl("https://api.test", std::string(2000, 'x')).size(), 1023u);
  auto request = MakeVersionRequest("https://api.test", "web01");
  EXPECT_EQ(request->method, Http::Method::Get);
  EXPECT_EQ(request->headers, (Http::HeaderMap{{"App", "Pelora_pc"}, {"Platform", "pc"}}));
  EXPECT_EQ(request->bodySize, 0u);
}

// Sends the lookup to a server that answers `status` and `body`.
VersionOutcome LookUp(ProgrammableServer& server, int status, const std::string& body,
                      std::string* target = nullptr) {
  server.SetHandler([status, body](const ProgrammableServer::Request&) {
    ProgrammableServer::Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
  });
  Http::Client client;
  std::promise<VersionOutcome> done;
  EXPECT_TRUE(client.SendAsync(true, 3000, 3, MakeVersionRequest(server.Url(""), "web 01"),
                               [&done](int result, const Http::ResponseDatagram& response) {
                                 done.set_value(ReadVersionResponse(result, response));
                               }));
  VersionOutcome outcome = done.get_future().get();
  if (target != nullptr && !server.Requests().empty()) *target = server.Requests().back().target;
  return outcome;
}

TEST(VersionLookupTest, OutcomeTable) {
  ProgrammableServer server(ProgrammableServer::Tls::kOn, nullptr);
  ASSERT_TRUE(server.Start());
  const std::string good =
      R"({"status_code":1000,"data":{"download_url":"https://cdn.test/p.exe","etag":"abc","newVer":"2.0"}})";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string url, etag;
  };
  const Case cases[] = {
      {"200 good", 200, good, "https://cdn.test/p.exe", "abc"},
      {"404 good", 404, good, "https://cdn.test/p.exe", "abc"},
      {"500 good", 500, good, "https://cdn.test/p.exe", "abc"},
      {"not json", 200, "<html>busy</html>", "", ""},
      {"empty body", 200, "", "", ""},
      {"other code", 200, R"({"status_code":1004,"data":{"download_url":"https://x/y"}})", "", ""},
      {"code as string", 200, R"({"status_code":"1000","data":{"download_url":"https://x/y"}})", "",
       ""},
      {"no code", 200, R"({"data":{"download_url":"https://x/y"}})", "", ""},
      {"data not object", 200, R"({"status_code":1000,"data":"https://x/y"})", "", ""},
      {"not an object", 200, R"([1000])", "", ""},
      {"no url", 200, R"({"status_code":1000,"data":{"etag":"abc"}})", "", "abc"},
      {"no etag", 200, R"({"status_code":1000,"data":{"download_url":"https://x/y"}})",
       "https://x/y", ""},
      {"newVer ignored", 200,
       R"({"status_code":1000,"data":{"download_url":"https://x/y","etag":"e","newVer":null}})",
       "https://x/y", "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target;
    VersionOutcome outcome = LookUp(server, c.status, c.body, &target);
    EXPECT_FALSE(outcome.aborted);
    EXPECT_EQ(outcome.downloadUrl, c.url);
    EXPECT_EQ(outcome.etag, c.etag);
    EXPECT_EQ(target, "/api/version?channel=web%2001&type=0&is_test=0&apply_type=0");
  }
}

TEST(VersionLookupTest, AbortedAndTransportFailures) {
  Http::ResponseDatagram empty;
  VersionOutcome aborted = ReadVersionResponse(Http::kAborted, empty);
  EXPECT_TRUE(aborted.aborted);
  EXPECT_EQ(aborted.downloadUrl, "");
  VersionOutcome failed = ReadVersionResponse(7, empty);  // couldn't connect
  EXPECT_FALSE(failed.aborted);
  EXPECT_EQ(failed.downloadUrl, "");
}

}  // namespace
