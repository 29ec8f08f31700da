/*
 * Checks the version lookup in three stages: the URL and request as built, the reading of
 * hand-made responses, and the whole exchange with a local TLS server. For the last, LookUp sets
 * the server's reply, sends the request through a prepared client and waits for the callback,
 * which passes what arrived to ReadVersionResponse. The size limit is tested from both sides, in
 * the reader alone and in the client during a transfer.
 */
#include "app/version_lookup.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <iterator>
#include <string>

#include "net/http_client.h"
#include "telemetry/api_base.h"
#include "tests/support/programmable_server.h"

namespace {

using test_support::ProgrammableServer;

TEST(VersionLookupTest, QueryEncodesTheChannel) {
  EXPECT_EQ(VersionQueryUrl("https://api.test", "master"),
            "https://api.test/api/version?channel=master&type=0&is_test=0&apply_type=0");
  // A bare "&" or "=" in the channel would start a new parameter, so these are escaped along with
  // the space, the slash and the three UTF-8 bytes of 渠 (E6 B8 A0). The characters "-_.~" need no
  // escape and stay as they are.
  EXPECT_EQ(VersionQueryUrl("https://api.test", "a b&c=d/渠-_.~"),
            "https://api.test/api/version?channel=a%20b%26c%3Dd%2F%E6%B8%A0-_.~"
            "&type=0&is_test=0&apply_type=0");
  // The cap counts the whole URL, not just the channel: 2000 characters go in and 1023 come out,
  // with scheme, host and path included.
  EXPECT_EQ(VersionQueryUrl("https://api.test", std::string(2000, 'x')).size(), 1023u);
  auto request = MakeVersionRequest("https://api.test", "web01");
  EXPECT_EQ(request->method, Http::Method::Get);
  // The comparison is exact, so a User-Agent is not among the request's own headers. It has to
  // come from the client, which is why the last test looks for it at the server.
  EXPECT_EQ(request->headers, (Http::HeaderMap{{"App", "Pelora_pc"}, {"Platform", "pc"}}));
  EXPECT_EQ(request->bodySize, 0u);
}

// One lookup as the installer sends it: what the client reported and read.
struct LookupRun {
  int result = 999;
  uint32_t received = 0;  // body bytes the client kept
  VersionOutcome outcome;
};

// Sends the lookup, through a client readied as the installer's, to a server
// that answers `reply`.
LookupRun LookUp(ProgrammableServer& server, const ProgrammableServer::Reply& reply) {
  // The handler holds its own copy of the reply, as it stays installed in the server after this
  // function returns.
  server.SetHandler([reply](const ProgrammableServer::Request&) { return reply; });
  Http::Client client;
  PrepareVersionClient(client);
  std::promise<LookupRun> done;
  EXPECT_TRUE(client.SendAsync(
      true, 3000, 3, MakeVersionRequest(server.Url(""), "web 01"),
      [&done](int result, const Http::ResponseDatagram& response) {
        // The response is only a reference here, so the size and the outcome are taken from it
        // inside the callback and leave as plain values.
        done.set_value(LookupRun{result, response.bodySize, ReadVersionResponse(result, response)});
      }));
  // Blocks until the callback has delivered. The callback refers to the local promise, so this
  // function must not return earlier.
  return done.get_future().get();
}

// Shorthand for cases that differ only in status and body. The server keeps the requests of
// earlier calls as well, so the target of this one is the last in its list.
VersionOutcome LookUp(ProgrammableServer& server, int status, const std::string& body,
                      std::string* target = nullptr) {
  ProgrammableServer::Reply reply;
  reply.status = status;
  reply.body = body;
  VersionOutcome outcome = LookUp(server, reply).outcome;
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
    const char* failure;  // in the outcome's failure; "" when it must be empty
  };
  // The HTTP status does not decide: the same good body succeeds with 200, 404 and 500, and the
  // status only shows up in failure texts. Types are strict, so "1000" as a string fails where the
  // number 1000 passes. A missing address fails the lookup but the etag is still reported, while a
  // missing etag is no failure. The null in "newVer" does no harm because that field is not
  // checked.
  const Case cases[] = {
      {"200 good", 200, good, "https://cdn.test/p.exe", "abc", ""},
      {"404 good", 404, good, "https://cdn.test/p.exe", "abc", ""},
      {"500 good", 500, good, "https://cdn.test/p.exe", "abc", ""},
      {"not json", 200, "<html>busy</html>", "", "", "the answer is not JSON (HTTP status 200): "},
      {"empty body", 503, "", "", "", "the answer is not JSON (HTTP status 503)"},
      {"other code", 200, R"({"status_code":1004,"data":{"download_url":"https://x/y"}})", "", "",
       "\"status_code\" is 1004, not 1000 (HTTP status 200)"},
      {"code as string", 200, R"({"status_code":"1000","data":{"download_url":"https://x/y"}})", "",
       "", "a field of the answer has the wrong type (HTTP status 200): "},
      {"no code", 200, R"({"data":{"download_url":"https://x/y"}})", "", "",
       "\"status_code\" is null, not 1000"},
      {"data not object", 200, R"({"status_code":1000,"data":"https://x/y"})", "", "",
       "a field of the answer has the wrong type (HTTP status 200): "},
      {"not an object", 200, R"([1000])", "", "", "a field of the answer has the wrong type"},
      {"no url", 200, R"({"status_code":1000,"data":{"etag":"abc"}})", "", "abc",
       "\"data\".\"download_url\" is missing or empty"},
      {"no etag", 200, R"({"status_code":1000,"data":{"download_url":"https://x/y"}})",
       "https://x/y", "", ""},
      {"newVer ignored", 200,
       R"({"status_code":1000,"data":{"download_url":"https://x/y","etag":"e","newVer":null}})",
       "https://x/y", "e", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target;
    VersionOutcome outcome = LookUp(server, c.status, c.body, &target);
    EXPECT_FALSE(outcome.aborted);
    EXPECT_EQ(outcome.downloadUrl, c.url);
    EXPECT_EQ(outcome.etag, c.etag);
    // Success demands an empty failure text. For the rest a part is enough, since the message may
    // go on with details after the expected words.
    if (*c.failure == '\0') {
      EXPECT_EQ(outcome.failure, "");
    } else {
      EXPECT_NE(outcome.failure.find(c.failure), std::string::npos) << outcome.failure;
    }
    // The same for each case, as only the reply varies: the channel "web 01" arrives with its
    // space as %20.
    EXPECT_EQ(target, "/api/version?channel=web%2001&type=0&is_test=0&apply_type=0");
  }
}

TEST(VersionLookupTest, AbortedAndTransportFailures) {
  Http::ResponseDatagram empty;
  // An abort has its own flag, so that a cancelled lookup can be told from one that failed. The
  // connection error below leaves the flag unset and fills in the failure text instead.
  VersionOutcome aborted = ReadVersionResponse(Http::kAborted, empty);
  EXPECT_TRUE(aborted.aborted);
  EXPECT_EQ(aborted.downloadUrl, "");
  VersionOutcome failed = ReadVersionResponse(7, empty);  // couldn't connect
  EXPECT_FALSE(failed.aborted);
  EXPECT_EQ(failed.downloadUrl, "");
  EXPECT_EQ(failed.failure, "the request failed: Couldn't connect to server (libcurl 7)");
}

// The answer is read only when it arrived whole and within 1 MiB, even when
// the part that arrived is a valid document.
TEST(VersionLookupTest, CutOrOversizedAnswersFailTheLookup) {
  const std::string good = R"({"status_code":1000,"data":{"download_url":"https://x/y"}})";
  struct Case {
    const char* name;
    int result;
    size_t size;
    std::string url;
  };
  // The first two rows differ by a single byte and pin the limit as inclusive. The last two carry
  // the complete document without padding, so only the transfer result can make them fail.
  const Case cases[] = {
      {"whole, at the limit", Http::kOk, kMaxVersionAnswerBytes, "https://x/y"},
      {"whole, above the limit", Http::kOk, kMaxVersionAnswerBytes + 1, ""},
      {"cut by the peer", CURLE_PARTIAL_FILE, good.size(), ""},
      {"cut at the client's limit", CURLE_WRITE_ERROR, good.size(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Http::ResponseDatagram response;
    // Spaces after a JSON document keep it valid, so the padded body would parse at any length and
    // size alone makes the difference.
    const std::string body = good + std::string(c.size - good.size(), ' ');
    // Fills the response the way a transfer does. A libcurl write callback returns the number of
    // bytes it took, and here it takes even the body one byte over the limit, so in that row the
    // refusal has to come from ReadVersionResponse.
    ASSERT_EQ(
        Http::Client::WriteBodyCallback(const_cast<char*>(body.data()), 1, body.size(), &response),
        body.size());
    VersionOutcome outcome = ReadVersionResponse(c.result, response);
    EXPECT_FALSE(outcome.aborted);
    EXPECT_EQ(outcome.downloadUrl, c.url);
  }
}

// Over the wire: the installer's User-Agent goes out, and an answer above
// 1 MiB ends the transfer, announced or not.
TEST(VersionLookupTest, LookupNamesTheInstallerAndReadsAtMostOneMiB) {
  ProgrammableServer server(ProgrammableServer::Tls::kOn, nullptr);
  ASSERT_TRUE(server.Start());
  const std::string good =
      R"({"status_code":1000,"data":{"download_url":"https://cdn.test/p.exe","etag":"abc"}})";
  struct Case {
    const char* name;
    size_t size;
    bool announced;
    std::string url;
  };
  // With an announced length the client can know the size before the body arrives; without one it
  // has to count. Both ways must give the same answer, one byte to either side of the limit.
  const Case cases[] = {
      {"at the limit", kMaxVersionAnswerBytes, true, "https://cdn.test/p.exe"},
      {"at the limit, unannounced", kMaxVersionAnswerBytes, false, "https://cdn.test/p.exe"},
      {"one byte over", kMaxVersionAnswerBytes + 1, true, ""},
      {"one byte over, unannounced", kMaxVersionAnswerBytes + 1, false, ""},
      {"32 MiB", 32u << 20, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgrammableServer::Reply reply;
    // Cut at the limit, this body would still be valid JSON, so a client that quietly dropped the
    // rest would look like a success. The result checked below has to tell the two apart.
    reply.body = good + std::string(c.size - good.size(), ' ');
    reply.add_content_length = c.announced;  // without a length the close ends the body
    LookupRun run = LookUp(server, reply);
    EXPECT_FALSE(run.outcome.aborted);
    EXPECT_EQ(run.outcome.downloadUrl, c.url);
    // The client itself stops at the limit, so a larger answer costs no more memory.
    EXPECT_EQ(run.result, c.url.empty() ? CURLE_WRITE_ERROR : Http::kOk);
    EXPECT_LE(run.received, kMaxVersionAnswerBytes);
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));  // none retried
  for (const auto& request : requests) {
    EXPECT_EQ(request.Header("User-Agent"), InstallerUserAgent());
  }
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. The next line asks for something after the slash without fixing what it is.
  EXPECT_EQ(InstallerUserAgent().rfind("pelora-installer/", 0), 0u) << InstallerUserAgent();
  EXPECT_GT(InstallerUserAgent().size(), std::string("pelora-installer/").size());
}

}  // namespace
