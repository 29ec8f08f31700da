/*
 * Drives NginxServer and ProgrammableServer with libcurl and checks that they send, count, refuse
 * and stall as asked. Each test starts a server, describes a request in a Fetch and passes it to
 * Get, which performs it and leaves the outcome in a Fetched, partly through the two callbacks.
 * Get sets the URL, range and callbacks on each call, so a test can keep one handle to share a
 * connection, or preset options that Get does not touch, such as a POST body. The servers are
 * reached on loopback, and the certificates come from TestPki.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/nginx_server.h"
#include "tests/support/programmable_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace test_support {
namespace {

using Tls = ProgrammableServer::Tls;

// Both callbacks append, so a Fetched used for a second Get keeps the earlier headers and body
// while code and status are replaced.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::vector<std::string> header_lines;  // raw, line ends included
  std::string body;
  // The one field another thread may read during a transfer; the strings are only for after Get
  // has returned.
  std::atomic<size_t> body_bytes{0};
};

struct Fetch {
  std::string url{};
  std::string ca_file = TestPki::Get().ca_file;
  std::string range{};
  std::string resolve{};  // "host:port:address"
  long connect_timeout_ms = 0;
  long timeout_ms = 60000;  // a hang fails, it does not block CI
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  // Returning the full count tells curl that all was taken; a smaller number would end the
  // transfer with a write error.
  static_cast<Fetched*>(user)->header_lines.emplace_back(data, size * n);
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<Fetched*>(user);
  out->body.append(data, size * n);
  // Set after the append, so a reader that sees 10 knows that 10 bytes have been stored.
  out->body_bytes = out->body.size();
  return size * n;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
CurlHandle NewCurl() {
  return CurlHandle(curl_easy_init(), curl_easy_cleanup);
}

// One GET; a handle passed in is reused, with its connection cache.
void Get(const Fetch& f, Fetched* out, CURL* reuse = nullptr) {
  // A reused handle stays the caller's: own is then empty and frees nothing.
  CurlHandle own = reuse ? CurlHandle(nullptr, curl_easy_cleanup) : NewCurl();
  // Lives until the function ends, because curl keeps the pointer to the list and does not copy
  // it.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(nullptr, curl_slist_free_all);
  CURL* h = reuse ? reuse : own.get();
  curl_easy_setopt(h, CURLOPT_URL, f.url.c_str());
  // Keeps curl from using signals for time-outs, which matters because one test runs Get on a
  // second thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CAINFO, f.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, out);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, out);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, f.timeout_ms);
  // A null range clears one left on a reused handle by the previous call.
  curl_easy_setopt(h, CURLOPT_RANGE, f.range.empty() ? nullptr : f.range.c_str());
  if (!f.resolve.empty()) {
    resolve.reset(curl_slist_append(nullptr, f.resolve.c_str()));
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  }
  if (f.connect_timeout_ms > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, f.connect_timeout_ms);
  // No option makes HTTP errors fail, so a 404 or 416 still gives CURLE_OK, with the number in
  // status.
  out->code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out->status);
}

class FixturesTest : public TempDirTest {
 protected:
  // Runs once before the suite's tests, so before one of them starts a thread that uses curl.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }
};

TEST_F(FixturesTest, NginxServesRangesOverVerifiedHttpsAndCountsBytes) {
  const std::string data = RandomBytes(100000, 7);
  ASSERT_TRUE(WriteFile(temp_.Join("file.bin"), data));
  struct Case {
    bool ranges;
    // Both ends of a range count: 1000-1999 is 1000 bytes, the same as substr(1000, 1000). With
    // ranges off all 100000 come back.
    long status;
    std::string body;
  } cases[] = {{true, 206, data.substr(1000, 1000)}, {false, 200, data}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ranges ? "ranges on" : "ranges off");
    NginxServer nginx({.root = temp_.path(), .ranges = c.ranges});
    ASSERT_TRUE(nginx.Start());
    Fetched got;
    Get({.url = nginx.HttpsUrl("/file.bin"), .range = "1000-1999"}, &got);
    EXPECT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.status, c.status);
    EXPECT_TRUE(got.body == c.body);
    // Taken before the 404 request below, whose error page could add to the sum.
    EXPECT_EQ(nginx.BytesSent(), c.body.size());
    EXPECT_EQ(nginx.RequestCount(), 1);

    Fetched plain;
    Get({.url = nginx.HttpUrl("/missing")}, &plain);
    EXPECT_EQ(plain.status, 404);
    EXPECT_EQ(nginx.RequestCount(), 2);
    nginx.Stop();
    // Nothing listens any more.
    Get({.url = nginx.HttpUrl("/file.bin")}, &plain);
    EXPECT_EQ(plain.code, CURLE_COULDNT_CONNECT);
  }
}

TEST_F(FixturesTest, ProgrammableServerSendsLinesVerbatimAndClosesAfterN) {
  const std::string body = RandomBytes(1000, 3);
  for (Tls tls : {Tls::kOff, Tls::kOn}) {
    SCOPED_TRACE(static_cast<int>(tls));
    ProgrammableServer server(tls, [&](const ProgrammableServer::Request&) {
      ProgrammableServer::Reply reply;
      reply.header_lines = {"X-Odd:no blank", "X-Spaced:   kept  "};
      reply.line_end = "\n";
      reply.body = body;
      // Content-Length still promises 1000 bytes, so a close after 100 shows up in curl as a
      // partial file.
      reply.close_after = 100;
      return reply;
    });
    ASSERT_TRUE(server.Start());
    Fetched got;
    Get({.url = server.Url("/path?q=1")}, &got);
    EXPECT_EQ(got.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(got.code);
    EXPECT_EQ(got.status, 200);
    ASSERT_GE(got.header_lines.size(), 4u);
    EXPECT_EQ(got.header_lines[0], "HTTP/1.1 200 OK\n");
    EXPECT_EQ(got.header_lines[1], "X-Odd:no blank\n");
    EXPECT_EQ(got.header_lines[2], "X-Spaced:   kept  \n");
    EXPECT_EQ(got.header_lines[3], "Content-Length: 1000\n");
    EXPECT_TRUE(got.body == body.substr(0, 100));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/path?q=1");
    EXPECT_EQ(requests[0].Header("host"), "127.0.0.1:" + std::to_string(server.port()));
  }
}

TEST_F(FixturesTest, ProgrammableServerServesFileRanges) {
  const std::string data = RandomBytes(500, 5);
  // The handler holds data by reference, so data is declared first and outlives the server.
  ProgrammableServer server(Tls::kOn, [&](const ProgrammableServer::Request& request) {
    return ProgrammableServer::FileReply(data, request);
  });
  ASSERT_TRUE(server.Start());
  CurlHandle curl = NewCurl();
  // Of 500 bytes, "490-" is the last 10 and "400-900" is cut to the last 100, while "500-" starts
  // just past the end and gets 416. The empty range asks for the whole file.
  struct Case {
    std::string range;
    long status;
    std::string body;
  } cases[] = {{"10-19", 206, data.substr(10, 10)},
               {"490-", 206, data.substr(490)},
               {"400-900", 206, data.substr(400)},
               {"500-", 416, ""},
               {"", 200, data}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Fetched got;
    Get({.url = server.Url("/f"), .range = c.range}, &got, curl.get());
    EXPECT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.status, c.status);
    EXPECT_TRUE(got.body == c.body);
  }
  // One connection served every request: keep-alive works.
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(FixturesTest, ProgrammableServerRecordsRequestBodies) {
  ProgrammableServer server(Tls::kOn, [](const ProgrammableServer::Request& request) {
    return ProgrammableServer::Reply{.body = std::to_string(request.body.size())};
  });
  ASSERT_TRUE(server.Start());
  const std::string upload = RandomBytes(200000, 9);
  CurlHandle curl = NewCurl();
  // Makes each Get on this handle a POST. curl does not copy the data, so upload must stay alive
  // and unchanged.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, upload.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(upload.size()));
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> chunked(
      curl_slist_append(nullptr, "Transfer-Encoding: chunked"), curl_slist_free_all);
  // A sized body (sent after "Expect: 100-continue"), then a chunked one.
  for (curl_slist* headers : {static_cast<curl_slist*>(nullptr), chunked.get()}) {
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    Fetched got;
    Get({.url = server.Url("/upload")}, &got, curl.get());
    // The handler answers with the size it received: chunk framing counted in would give more than
    // 200000.
    EXPECT_EQ(got.body, "200000");
    EXPECT_TRUE(server.Requests().back().body == upload);
  }
  EXPECT_EQ(server.Requests().back().method, "POST");
}

TEST_F(FixturesTest, TlsModesPassOrFailVerification) {
  const TestPki& pki = TestPki::Get();
  struct Case {
    Tls tls;
    std::string ca_file;
    std::string host;  // empty: 127.0.0.1
    CURLcode expected;
  } cases[] = {
      {Tls::kOn, pki.ca_file, "", CURLE_OK},
      {Tls::kOn, pki.ca_file, "localhost", CURLE_OK},
      {Tls::kWrongHost, pki.ca_file, "", CURLE_PEER_FAILED_VERIFICATION},
      {Tls::kUntrusted, pki.ca_file, "", CURLE_PEER_FAILED_VERIFICATION},
      // Each failing certificate is sound apart from its one fault.
      {Tls::kWrongHost, pki.ca_file, "wrong.pelora.test", CURLE_OK},
      {Tls::kUntrusted, pki.untrusted_ca_file, "", CURLE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tls));
    SCOPED_TRACE(c.host);
    ProgrammableServer server(c.tls, [](const ProgrammableServer::Request&) {
      return ProgrammableServer::Reply{.body = "hello"};
    });
    ASSERT_TRUE(server.Start());
    std::string port = std::to_string(server.port());
    Fetch f{.url = server.Url("/"), .ca_file = c.ca_file};
    if (!c.host.empty()) {
      f.url = "https://" + c.host + ":" + port + "/";
      // Maps the name to loopback for this port, so no DNS is asked while the certificate is still
      // checked against the name.
      f.resolve = c.host + ":" + port + ":127.0.0.1";
    }
    Fetched got;
    Get(f, &got);
    EXPECT_EQ(got.code, c.expected) << curl_easy_strerror(got.code);
    // A failed verification ends the handshake before a request is sent, so no body arrives.
    EXPECT_EQ(got.body, c.expected == CURLE_OK ? "hello" : "");
  }
}

TEST_F(FixturesTest, SilentServerTimesOutTheConnectPhase) {
  for (Tls tls : {Tls::kOff, Tls::kOn}) {
    // No handler is given: a silent server records no request, as the last check shows.
    ProgrammableServer server(tls, nullptr);
    server.SetSilent(true);
    ASSERT_TRUE(server.Start());
    Fetched got;
    // TLS never finishes connecting, so the connect time-out fires; plain HTTP connects and
    // then waits for a reply that never comes.
    Get({.url = server.Url("/"),
         .connect_timeout_ms = tls == Tls::kOn ? 300 : 0,
         .timeout_ms = tls == Tls::kOn ? 60000 : 300},
        &got);
    EXPECT_EQ(got.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(server.ConnectionCount(), 1);
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST_F(FixturesTest, StopEndsAStalledConnection) {
  ProgrammableServer server(Tls::kOn, [](const ProgrammableServer::Request&) {
    return ProgrammableServer::Reply{.body = std::string(1000, 'x'), .stall_after = 10};
  });
  ASSERT_TRUE(server.Start());
  Fetched got;
  std::thread client([&] { Get({.url = server.Url("/")}, &got); });
  while (got.body_bytes < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.Stop();  // must return although the reply is stalled
  // After the join, got can be read without a race.
  client.join();
  EXPECT_EQ(got.body, std::string(10, 'x'));
  // Only 10 of the promised 1000 bytes arrived.
  EXPECT_NE(got.code, CURLE_OK);
}

}  // namespace
}  // namespace test_support
