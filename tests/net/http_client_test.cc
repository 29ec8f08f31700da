#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/net/client_test_util.h"
#include "tests/support/programmable_server.h"

namespace {

using net_test::Finish;
using net_test::MakeRequest;
using net_test::Outcome;
using net_test::Send;
using net_test::Start;
using test_support::ProgrammableServer;
using Reply = ProgrammableServer::Reply;
using Request = ProgrammableServer::Request;

bool Eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A loopback port nothing listens on: connections to it are refused.
uint16_t ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::vector<std::pair<std::string, std::string>> HeadersExcept(const Request& request,
                                                               std::vector<std::string> libcurls) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& header : request.headers) {
    bool own = false;
    for (const auto& name : libcurls) own = own || header.first == name;
    if (!own) out.push_back(header);
  }
  return out;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void Serve(ProgrammableServer::Handler handler) {
    server_ =
        std::make_unique<ProgrammableServer>(ProgrammableServer::Tls::kOn, std::move(handler));
    ASSERT_TRUE(server_->Start());
  }
  ProgrammableServer& server() { return *server_; }

  std::unique_ptr<ProgrammableServer> server_;
};

TEST_F(HttpClientTest, SendsHeadersInNameOrderWithDuplicatesAndTheBodyInPlace) {
  Serve([](const Request&) { return Reply{.body = "ok"}; });
  Http::Client client;
  auto request = MakeRequest(server().Url("/api/collect"), Http::Method::Post);
  for (auto [name, value] : {std::pair{"DeviceID", "d-1"},
                             {"X-Dup", "first"},
                             {"App", "pelora"},
                             {"Content-Type", "application/json"},
                             {"X-Dup", "second"}}) {
    request->headers.emplace(name, value);
  }
  const std::string body("{\"a\":1}\0\xff", 9);
  request->SetBody(body);

  Outcome out = Send(client, request);
  ASSERT_EQ(out.result, Http::kOk);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "ok");

  auto requests = server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/collect");
  EXPECT_EQ(requests[0].body, body);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(HeadersExcept(requests[0], {"Host", "Accept", "Content-Length"}),
            (Headers{{"App", "pelora"},
                     {"Content-Type", "application/json"},
                     {"DeviceID", "d-1"},
                     {"X-Dup", "first"},
                     {"X-Dup", "second"}}));
  EXPECT_EQ(requests[0].Header("User-Agent"), "");
}

// One client in sequence, so options of an earlier method must not leak into the next.
TEST_F(HttpClientTest, MethodsAreSentAsTheirRequestWords) {
  Serve([](const Request&) { return Reply{.body = "reply"}; });
  Http::Client client;
  struct Case {
    Http::Method method;
    const char* word;
  };
  const Case cases[] = {{Http::Method::Delete, "DELETE"}, {static_cast<Http::Method>(7), "GET"},
                        {Http::Method::Put, "PUT"},       {Http::Method::Get, "GET"},
                        {Http::Method::Patch, "PATCH"},   {Http::Method::Options, "OPTIONS"},
                        {Http::Method::Post, "POST"},     {static_cast<Http::Method>(42), "GET"}};
  for (const Case& c : cases) {
    Outcome out = Send(client, MakeRequest(server().Url("/m"), c.method));
    EXPECT_EQ(out.result, Http::kOk) << c.word;
    EXPECT_EQ(out.body, "reply") << c.word;
  }
  auto requests = server().Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, cases[i].word) << i;
    EXPECT_EQ(requests[i].body, "") << i;
  }
  // A POST without a body says so instead of waiting for one.
  EXPECT_EQ(requests[6].Header("Content-Length"), "0");
}

TEST_F(HttpClientTest, ErrorStatusesAreCompletedTransfers) {
  Serve([](const Request& r) {
    return Reply{.status = r.target == "/missing" ? 404 : 500, .body = "text of " + r.target};
  });
  Http::Client client;
  for (auto [path, status] : {std::pair{"/missing", 404}, {"/broken", 500}}) {
    Outcome out = Send(client, MakeRequest(server().Url(path)));
    EXPECT_EQ(out.result, Http::kOk);
    EXPECT_EQ(out.status, status);
    EXPECT_EQ(out.body, std::string("text of ") + path);
  }
}

class ResponseHeaderTest : public HttpClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ResponseHeaderTest, HeaderLinesAreSplitAndKeptInOrder) {
  const bool crlf = GetParam();
  Serve([crlf](const Request&) {
    return Reply{.header_lines = {"X-Dup: one", "X-Dup: two", "X-NoSpace:skipped", "X-Colon: a: b"},
                 .line_end = crlf ? "\r\n" : "\n",
                 .body = "body"};
  });
  Http::Client client;
  Outcome out = Send(client, MakeRequest(server().Url("/h")));
  ASSERT_EQ(out.result, Http::kOk);
  EXPECT_EQ(out.body, "body");
  // The last two characters of each line are dropped: with a bare LF, one of the value's too.
  auto value = [crlf](std::string v) { return crlf ? v : v.substr(0, v.size() - 1); };
  auto [first, last] = out.headers.equal_range("X-Dup");
  ASSERT_EQ(std::distance(first, last), 2);
  EXPECT_EQ(first->second, value("one"));
  EXPECT_EQ(std::next(first)->second, value("two"));
  EXPECT_EQ(out.headers.count("X-NoSpace"), 0u);
  ASSERT_EQ(out.headers.count("X-Colon"), 1u);
  EXPECT_EQ(out.headers.find("X-Colon")->second, value("a: b"));
  ASSERT_EQ(out.headers.count("Content-Length"), 1u);
  EXPECT_EQ(out.headers.find("Content-Length")->second, value("4"));
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ResponseHeaderTest, ::testing::Values(true, false),
                         [](const auto& param_info) {
                           return param_info.param ? "CrLf" : "BareLf";
                         });

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndEveryResponsesHeadersKept) {
  Serve([](const Request& r) {
    if (r.target == "/start") return Reply{.status = 302, .header_lines = {"Location: /final"}};
    return Reply{.header_lines = {"X-Final: yes"}, .body = "done"};
  });
  Http::Client client;
  Outcome followed = Send(client, MakeRequest(server().Url("/start")), 3000, 3, true);
  ASSERT_EQ(followed.result, Http::kOk);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "done");
  EXPECT_EQ(followed.headers.count("Location"), 1u);
  EXPECT_EQ(followed.headers.count("X-Final"), 1u);
  EXPECT_EQ(followed.headers.count("Content-Length"), 2u);

  Outcome stopped = Send(client, MakeRequest(server().Url("/start")), 3000, 3, false);
  ASSERT_EQ(stopped.result, Http::kOk);
  EXPECT_EQ(stopped.status, 302);
  EXPECT_EQ(stopped.headers.count("X-Final"), 0u);
  EXPECT_EQ(server().Requests().size(), 3u);
}

TEST_F(HttpClientTest, HeadCollectsHeadersOnlyEvenWhenTheServerSendsABody) {
  Serve([](const Request&) {
    return Reply{.close = true,
                 .raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Test: yes\r\n\r\nhello"};
  });
  Http::Client client;
  Outcome out = Send(client, MakeRequest(server().Url("/file"), Http::Method::Head));
  ASSERT_EQ(out.result, Http::kOk);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.headers.count("X-Test"), 1u);
  EXPECT_TRUE(out.body_null);
  EXPECT_EQ(out.body, "");
  ASSERT_EQ(server().Requests().size(), 1u);
  EXPECT_EQ(server().Requests()[0].method, "HEAD");
}

TEST_F(HttpClientTest, FailuresOtherThanTimeOutsAreNotRetried) {
  Http::Client client;
  Outcome refused = Send(client, MakeRequest("https://127.0.0.1:" + std::to_string(ClosedPort())));
  EXPECT_EQ(refused.result, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(refused.status, 0);
  EXPECT_TRUE(refused.headers.empty());
  EXPECT_TRUE(refused.body_null);

  // The peer cuts the body short: one connection, one request, libcurl's code passed through.
  Serve([](const Request&) { return Reply{.body = std::string(100, 'x'), .close_after = 3}; });
  Outcome cut = Send(client, MakeRequest(server().Url("/cut")), 3000, 3);
  EXPECT_EQ(cut.result, CURLE_PARTIAL_FILE);
  EXPECT_EQ(server().ConnectionCount(), 1);
  EXPECT_EQ(server().Requests().size(), 1u);
}

TEST_F(HttpClientTest, SilentPeerIsRetriedAfterEachTimeOut) {
  Serve(nullptr);
  server().SetSilent(true);
  Http::Client client;
  Outcome out = Send(client, MakeRequest(server().Url("/silent")), 200, 2);
  EXPECT_EQ(out.result, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(out.status, 0);
  EXPECT_TRUE(out.headers.empty());
  EXPECT_TRUE(Eventually([&] { return server().ConnectionCount() >= 3; }));
  EXPECT_EQ(server().ConnectionCount(), 3);  // the first attempt and two retries
}

// A server that trickles its answer (2 bytes a second of 1000) ends the
// request with a time-out: through the low-speed rule, each retry a new
// attempt, or through the total limit, which no retry outlasts.
TEST_F(HttpClientTest, TricklingServerEndsInATimeOut) {
  Serve([](const Request&) { return Reply{.body = std::string(1000, 'x'), .rate = 2}; });
  struct Case {
    const char* name;
    long slow_bytes, slow_seconds;
    int total_ms, retries;
    size_t attempts;
  };
  const Case cases[] = {
      {"low-speed rule", 1024, 1, 0, 0, 1},
      {"low-speed rule, retried", 1024, 1, 0, 2, 3},
      {"total limit, no low-speed rule", 0, 0, 1500, 5, 1},
      {"total limit ends the retries of the low-speed rule", 1024, 1, 2500, 50, 0},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Http::Client client;
    client.SetLowSpeedLimit(c.slow_bytes, c.slow_seconds);
    client.SetTotalTimeout(c.total_ms);
    const auto started = std::chrono::steady_clock::now();
    Outcome out = Send(client, MakeRequest(server().Url("/trickle")), 3000, c.retries);
    EXPECT_EQ(out.result, CURLE_OPERATION_TIMEDOUT);
    // The whole answer would take 500 s; any bound far below that shows the end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    const size_t attempts = server().Requests().size() - seen;
    seen += attempts;
    if (c.attempts > 0) {
      EXPECT_EQ(attempts, c.attempts);
    } else {
      EXPECT_GE(attempts, 2u);   // retried while time was left
      EXPECT_LT(attempts, 51u);  // but not all 50 retries
    }
  }
}

// Where the abort meets the transfer: in a stalled body, or in a connect that
// would otherwise wait a minute and then be retried three times.
class AbortTest : public HttpClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AbortTest, AbortEndsTheRunningAttemptAndEveryRetry) {
  const bool silent = GetParam();
  Serve([](const Request& r) {
    if (r.target == "/after") return Reply{.body = "fresh"};
    return Reply{.body = std::string(1000, 'x'), .stall_after = 10};
  });
  server().SetSilent(silent);
  Http::Client client;
  auto future = Start(client, MakeRequest(server().Url("/stall")), 60000, 3);
  if (silent) {
    ASSERT_TRUE(Eventually([&] { return server().ConnectionCount() == 1; }));
  } else {
    ASSERT_TRUE(Eventually([&] { return server().Requests().size() == 1; }));
  }
  EXPECT_FALSE(client.Wait(0));

  client.Abort();
  EXPECT_TRUE(client.Wait(20000));
  Outcome out = Finish(future);
  EXPECT_EQ(out.result, Http::kAborted);
  EXPECT_EQ(server().ConnectionCount(), 1);  // no retry got as far as connecting

  // The next accepted request starts unaborted.
  server().SetSilent(false);
  Outcome after = Send(client, MakeRequest(server().Url("/after")));
  EXPECT_EQ(after.result, Http::kOk);
  EXPECT_EQ(after.body, "fresh");
}

INSTANTIATE_TEST_SUITE_P(Phases, AbortTest, ::testing::Values(false, true),
                         [](const auto& param_info) {
                           return param_info.param ? "Connect" : "Body";
                         });

TEST_F(HttpClientTest, BusyClientRefusesASecondRequest) {
  Serve([](const Request& r) {
    if (r.target == "/second") return Reply{.body = "second"};
    return Reply{.body = std::string(100, 'x'), .stall_after = 1};
  });
  Http::Client client;
  EXPECT_TRUE(client.Wait(0));
  EXPECT_TRUE(client.Wait(-1));
  std::atomic<int> refused_calls{0};
  auto count = [&refused_calls](int, const Http::ResponseDatagram&) { ++refused_calls; };
  EXPECT_FALSE(client.SendAsync(true, 3000, 3, nullptr, count));

  auto first = Start(client, MakeRequest(server().Url("/first")));
  ASSERT_TRUE(Eventually([&] { return server().Requests().size() == 1; }));
  EXPECT_FALSE(client.SendAsync(true, 3000, 3, MakeRequest(server().Url("/second")), count));
  EXPECT_FALSE(client.Wait(0));

  client.Abort();
  EXPECT_EQ(Finish(first).result, Http::kAborted);
  ASSERT_TRUE(client.Wait(20000));
  Outcome second = Send(client, MakeRequest(server().Url("/second")));
  EXPECT_EQ(second.result, Http::kOk);
  EXPECT_EQ(second.body, "second");
  EXPECT_EQ(refused_calls.load(), 0);
  EXPECT_EQ(server().Requests().size(), 2u);
}

TEST_F(HttpClientTest, DestructorReturnsOnlyAfterTheCallbackRan) {
  Serve([](const Request&) { return Reply{.body = "late", .delay_ms = 2000}; });
  std::atomic<bool> callback_done{false};
  std::atomic<int> result{999};
  {
    Http::Client client;
    ASSERT_TRUE(client.SendAsync(true, 3000, 3, MakeRequest(server().Url("/slow")),
                                 [&](int r, const Http::ResponseDatagram&) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                   result = r;
                                   callback_done = true;
                                 }));
  }
  EXPECT_TRUE(callback_done.load());
  EXPECT_EQ(result.load(), Http::kAborted);
}

}  // namespace
