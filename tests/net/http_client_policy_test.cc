// What the client refuses to do or lets its owner limit: schemes other than
// http and https, redirects off https or without end, bodies above a limit;
// and what it adds on request: a User-Agent.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "tests/net/client_test_util.h"
#include "tests/support/programmable_server.h"
#include "tests/support/temp_dir.h"

namespace {

using net_test::MakeRequest;
using net_test::Outcome;
using net_test::Send;
using test_support::ProgrammableServer;
using Reply = ProgrammableServer::Reply;
using Request = ProgrammableServer::Request;
using Tls = ProgrammableServer::Tls;

std::unique_ptr<ProgrammableServer> StartServer(Tls tls, ProgrammableServer::Handler handler) {
  auto server = std::make_unique<ProgrammableServer>(tls, std::move(handler));
  EXPECT_TRUE(server->Start());
  return server;
}

std::string HostPort(const ProgrammableServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

TEST(HttpClientPolicyTest, SchemesOtherThanHttpAndHttpsFailWithoutAConnection) {
  test_support::TempDir temp;
  const std::string file = temp.Join("secret.txt");
  ASSERT_TRUE(test_support::WriteFile(file, "local secret"));
  // A listener for the network schemes: none of them may even connect to it.
  auto listener = StartServer(Tls::kOff, [](const Request&) { return Reply{.body = "served"}; });
  const std::string at = HostPort(*listener);
  // (telnet is left out: without this rule it would read the test's standard input.)
  for (const std::string& url :
       {"file://" + file, "FILE://" + file, "ftp://" + at + "/x", "dict://" + at + "/d:word",
        "gopher://" + at + "/", "smtp://" + at, "tftp://" + at + "/x", "ldap://" + at + "/"}) {
    SCOPED_TRACE(url);
    Http::Client client;
    Outcome out = Send(client, MakeRequest(url));
    EXPECT_EQ(out.result, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.body_null);
  }
  EXPECT_EQ(listener->ConnectionCount(), 0);
}

// Where a redirect may lead: from http anywhere on the web, from https only to https.
struct RedirectCase {
  const char* name;
  bool start_tls;
  bool upper_case_scheme;  // "HTTPS://..." is https all the same
  enum Target { kPlain, kTls, kFtp, kFile } target;
  bool followed;
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
  *os << c.name;
}

// Whether this libcurl was built with `scheme` at all.
bool LibcurlSpeaks(const std::string& scheme) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  for (const char* const* p = info->protocols; p != nullptr && *p != nullptr; ++p) {
    if (scheme == *p) return true;
  }
  return false;
}

class RedirectSchemeTest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectSchemeTest, HttpsNeverLeadsToPlainHttpNorAnyRedirectOffTheWeb) {
  const RedirectCase& c = GetParam();
  auto plain = StartServer(Tls::kOff, [](const Request&) { return Reply{.body = "landed"}; });
  auto secure = StartServer(Tls::kOn, [](const Request&) { return Reply{.body = "landed"}; });
  std::string location;
  switch (c.target) {
    case RedirectCase::kPlain:
      location = plain->Url("/landing");
      break;
    case RedirectCase::kTls:
      location = secure->Url("/landing");
      break;
    case RedirectCase::kFtp:
      location = "ftp://" + HostPort(*plain) + "/landing";
      break;
    case RedirectCase::kFile:
      location = "file:///etc/hostname";
      break;
  }
  auto origin = StartServer(c.start_tls ? Tls::kOn : Tls::kOff, [location](const Request&) {
    return Reply{.status = 302, .header_lines = {"Location: " + location}};
  });
  std::string url = origin->Url("/start");
  if (c.upper_case_scheme) url.replace(0, url.find(':'), c.start_tls ? "HTTPS" : "HTTP");
  auto request = MakeRequest(url);
  request->headers.emplace("DeviceID", "device-1");
  request->headers.emplace("Source", "beta");

  Http::Client client;
  Outcome out = Send(client, request);
  ASSERT_EQ(origin->Requests().size(), 1u);
  EXPECT_EQ(origin->Requests()[0].Header("DeviceID"), "device-1");
  if (c.followed) {
    EXPECT_EQ(out.result, Http::kOk);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, "landed");
    const auto& landing = c.target == RedirectCase::kTls ? *secure : *plain;
    ASSERT_EQ(landing.Requests().size(), 1u);
    EXPECT_EQ(landing.Requests()[0].target, "/landing");
  } else {
    // A libcurl built without file: (the Windows build speaks only http and
    // https) cannot even parse a file: target: refused all the same.
    EXPECT_EQ(out.result, c.target == RedirectCase::kFile && !LibcurlSpeaks("file")
                              ? CURLE_URL_MALFORMAT
                              : CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(out.body, "");
    EXPECT_EQ(plain->ConnectionCount(), 0);
    EXPECT_EQ(secure->ConnectionCount(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, RedirectSchemeTest,
    ::testing::Values(RedirectCase{"HttpsToHttps", true, false, RedirectCase::kTls, true},
                      RedirectCase{"HttpsToHttp", true, false, RedirectCase::kPlain, false},
                      RedirectCase{"UpperCaseHttpsToHttp", true, true, RedirectCase::kPlain, false},
                      RedirectCase{"HttpToHttp", false, false, RedirectCase::kPlain, true},
                      RedirectCase{"UpperCaseHttpToHttp", false, true, RedirectCase::kPlain, true},
                      RedirectCase{"HttpToHttps", false, false, RedirectCase::kTls, true},
                      RedirectCase{"HttpToFtp", false, false, RedirectCase::kFtp, false},
                      RedirectCase{"HttpToFile", false, false, RedirectCase::kFile, false},
                      RedirectCase{"HttpsToFile", true, false, RedirectCase::kFile, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HttpClientPolicyTest, RedirectChainsEndAfterTheLimit) {
  // "/hop/N" sends the client on to "/hop/N+1" until N reaches the limit.
  auto server = StartServer(Tls::kOn, [](const Request& r) {
    const int hop = std::stoi(r.target.substr(r.target.rfind('/') + 1));
    if (hop >= Http::kMaxRedirects) return Reply{.body = "end"};
    return Reply{.status = 302, .header_lines = {"Location: /hop/" + std::to_string(hop + 1)}};
  });
  Http::Client client;
  Outcome within = Send(client, MakeRequest(server->Url("/hop/0")));
  EXPECT_EQ(within.result, Http::kOk);
  EXPECT_EQ(within.body, "end");
  EXPECT_EQ(server->Requests().size(), static_cast<size_t>(Http::kMaxRedirects) + 1);

  Outcome beyond = Send(client, MakeRequest(server->Url("/hop/-1")));
  EXPECT_EQ(beyond.result, CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(beyond.body, "");
  // The first request and as many redirects as allowed; the last is not followed.
  EXPECT_EQ(server->Requests().size(), 2 * (static_cast<size_t>(Http::kMaxRedirects) + 1));
  EXPECT_EQ(server->Requests().back().target, "/hop/9");
}

TEST(HttpClientPolicyTest, UserAgentIsSentOnlyWhenSetAndOnEveryHop) {
  auto server = StartServer(Tls::kOn, [](const Request& r) {
    if (r.target == "/first") return Reply{.status = 302, .header_lines = {"Location: /second"}};
    return Reply{.body = "ok"};
  });
  Http::Client client;
  client.SetUserAgent("pelora-installer/9.8.7");
  EXPECT_EQ(Send(client, MakeRequest(server->Url("/first"))).result, Http::kOk);
  client.SetUserAgent("");
  EXPECT_EQ(Send(client, MakeRequest(server->Url("/second"))).result, Http::kOk);

  const std::vector<Request> requests = server->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Header("User-Agent"), "pelora-installer/9.8.7");
  EXPECT_EQ(requests[1].Header("User-Agent"), "pelora-installer/9.8.7");
  EXPECT_EQ(requests[2].Header("User-Agent"), "");
}

// A body over the limit ends the request as a write error, announced or not.
TEST(HttpClientPolicyTest, BodiesAboveTheLimitFailAsAWriteError) {
  constexpr uint32_t kLimit = 40000;
  const std::string large = test_support::RandomBytes(100000, 7);
  struct Case {
    const char* name;
    size_t size;
    bool chunked;
    int result;
  };
  const Case cases[] = {
      {"at the limit", kLimit, false, Http::kOk},
      {"at the limit, chunked", kLimit, true, Http::kOk},
      {"one byte over", kLimit + 1, false, CURLE_WRITE_ERROR},
      {"far over, chunked", large.size(), true, CURLE_WRITE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = large.substr(0, c.size);
    auto server = StartServer(Tls::kOn, [&c, &body](const Request&) {
      if (!c.chunked) return Reply{.body = body};
      // One chunk per 16 KiB piece, so the limit falls inside the transfer.
      std::string chunked;
      for (size_t at = 0; at < body.size(); at += 16384) {
        const std::string piece = body.substr(at, 16384);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
      }
      chunked += "0\r\n\r\n";
      return Reply{.header_lines = {"Transfer-Encoding: chunked"}, .body = chunked};
    });
    Http::Client client;
    client.SetMaxBodySize(kLimit);
    Outcome out = Send(client, MakeRequest(server->Url("/body")));
    EXPECT_EQ(out.result, c.result);
    EXPECT_LE(out.body_capacity, kLimit);
    if (c.result == Http::kOk) {
      EXPECT_EQ(out.body, body);
    } else {
      // What arrived before the limit stays, and none of the rest.
      EXPECT_LE(out.body.size(), kLimit);
      EXPECT_EQ(out.body, body.substr(0, out.body.size()));
    }
    EXPECT_EQ(server->Requests().size(), 1u);  // a write error is not retried
  }
}

TEST(HttpClientPolicyTest, LargeBodyArrivesIntact) {
  const std::string body = test_support::RandomBytes(32u << 20, 32);
  auto server = StartServer(Tls::kOn, [&body](const Request&) { return Reply{.body = body}; });
  Http::Client client;
  Outcome out = Send(client, MakeRequest(server->Url("/large")));
  ASSERT_EQ(out.result, Http::kOk);
  EXPECT_EQ(out.status, 200);
  ASSERT_EQ(out.body.size(), body.size());
  EXPECT_TRUE(out.body == body);  // no dump of 32 MiB on failure
  // Doubling leaves at most twice the body allocated.
  EXPECT_LE(out.body_capacity, 2 * body.size());
}

}  // namespace
