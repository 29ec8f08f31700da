// The Debian servers behind the interoperability tests: each answers the way
// those tests assume, so a failing download there is the engine's.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/apache2_server.h"
#include "tests/support/caddy_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/python_http_server.h"
#include "tests/support/server_process.h"
#include "tests/support/squid_proxy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace test_support {
namespace {

// The outcome of one Get. The callbacks fill headers and body during the transfer; the other
// fields are read from the handle afterwards. A status of 0 means no response arrived.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  long connect_status = 0;  // the proxy's answer to CONNECT
  long http_version = 0;    // CURL_HTTP_VERSION_*
  std::string headers;      // every header line, lower-cased
  std::string body;
};

// libcurl calls this once per header line, and the proxy's answer to CONNECT passes through here
// too. Lower-casing lets the tests search for a name however the server spells it.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  std::transform(line.begin(), line.end(), line.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static_cast<Fetched*>(user)->headers += line;
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Fetched*>(user)->body.append(data, size * n);
  // Returning any other number makes libcurl abort the transfer with a write error.
  return size * n;
}

// One verified GET; `range` like "1000-1999", `proxy` like "http://127.0.0.1:3128".
Fetched Get(const std::string& url, const std::string& range = "", const std::string& proxy = "") {
  Fetched out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  // Peer and host checks stay at libcurl's default, on, so an HTTPS fetch succeeds only when the
  // server's certificate chains to the test CA.
  curl_easy_setopt(h.get(), CURLOPT_CAINFO, TestPki::Get().ca_file.c_str());
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, 60000L);
  // Never a proxy from the environment unless one is asked for.
  curl_easy_setopt(h.get(), CURLOPT_PROXY, proxy.c_str());
  if (!range.empty()) curl_easy_setopt(h.get(), CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &out);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &out);
  out.code = curl_easy_perform(h.get());
  // These are read even after a failed transfer: a refused tunnel gives an error code but still
  // has its CONNECT status.
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_getinfo(h.get(), CURLINFO_HTTP_CONNECTCODE, &out.connect_status);
  curl_easy_getinfo(h.get(), CURLINFO_HTTP_VERSION, &out.http_version);
  return out;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Servers log a request just after its last byte went out: wait for the log.
template <typename Condition>
bool Eventually(Condition condition) {
  // Waits up to 1000 times 10 ms, about ten seconds, then checks the condition one last time.
  for (int i = 0; i < 1000 && !condition(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Gives each test a fresh file.bin of 100000 bytes in its temporary directory, which the servers
// use as their root. data_ keeps the same bytes for comparing with what was fetched.
class ServersTest : public TempDirTest {
 protected:
  // libcurl's global set-up runs once, before any test makes a handle.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }
  void SetUp() override {
    data_ = RandomBytes(100000, 11);
    ASSERT_TRUE(WriteFile(temp_.Join("file.bin"), data_));
  }
  std::string data_;
};

TEST_F(ServersTest, ApacheServesRangesOrOnlyWholeBodiesOverHttpAndHttps) {
  // The expected answer to the range 1000-1999. Both ends are included, so it is 1000 bytes from
  // offset 1000; with ranges off the same request gets all 100000 bytes and status 200.
  struct Case {
    bool ranges;
    long status;
    size_t offset, length;
  } cases[] = {{true, 206, 1000, 1000}, {false, 200, 0, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ranges ? "ranges on" : "ranges off");
    Apache2Server apache({.root = temp_.path(), .ranges = c.ranges});
    ASSERT_TRUE(apache.Start());
    for (const std::string& url : {apache.HttpsUrl("/file.bin"), apache.HttpUrl("/file.bin")}) {
      const Fetched got = Get(url, "1000-1999");
      EXPECT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code) << apache.ErrorLog();
      EXPECT_EQ(got.status, c.status);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 100000 random bytes.
      EXPECT_TRUE(got.body == data_.substr(c.offset, c.length));
      EXPECT_EQ(Has(got.headers, "accept-ranges: bytes"), c.ranges) << got.headers;
    }
    EXPECT_EQ(Get(apache.HttpUrl("/missing")).status, 404);
    // Two fetches of the file plus the missing one make three. This wait must come before
    // BytesSent is read, or the last entries may not be in the log yet.
    EXPECT_TRUE(Eventually([&] { return apache.RequestCount() == 3; }));
    // Bytes on the wire: at least both bodies (headers and a TLS handshake on top).
    EXPECT_GE(apache.BytesSent(), 2 * c.length);
    // The 16000 bytes leave room for headers, handshakes and the 404 page. With ranges on the
    // limit is 18000, so one whole body of 100000 sent by mistake would break it.
    EXPECT_LT(apache.BytesSent(), 2 * c.length + 16000);
    apache.Stop();
    // The port is still known after Stop, but nothing listens there, so the connection is refused.
    EXPECT_EQ(Get(apache.HttpUrl("/file.bin")).code, CURLE_COULDNT_CONNECT);
  }
}

TEST_F(ServersTest, CaddyServesRangesOverHttp2WithTheTestCertificate) {
  CaddyServer caddy({.root = temp_.path()});
  ASSERT_TRUE(caddy.Start());
  const Fetched got = Get(caddy.HttpsUrl("/file.bin"), "1000-1999");
  EXPECT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code) << caddy.ErrorLog();
  EXPECT_EQ(got.status, 206);
  // Get asks for no particular HTTP version, so this is what client and server agreed on during
  // the TLS handshake.
  EXPECT_EQ(got.http_version, CURL_HTTP_VERSION_2_0);
  EXPECT_TRUE(got.body == data_.substr(1000, 1000));
  const Fetched whole = Get(caddy.HttpsUrl("/file.bin"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == data_);
  EXPECT_TRUE(Eventually([&] { return caddy.RequestCount() == 2; }));
  EXPECT_EQ(caddy.Protocols(), (std::vector<std::string>{"HTTP/2.0", "HTTP/2.0"}));
  // Exactly the two bodies, 1000 + 100000 = 101000; unlike Apache's figure, this one has no
  // headers or handshake in it.
  EXPECT_EQ(caddy.BytesSent(), 1000u + data_.size());
  caddy.Stop();
  EXPECT_EQ(Get(caddy.HttpsUrl("/file.bin")).code, CURLE_COULDNT_CONNECT);
}

TEST_F(ServersTest, PythonServerAnswersARangeWithTheWholeBody) {
  PythonHttpServer python(temp_.path());
  ASSERT_TRUE(python.Start());
  const Fetched got = Get(python.HttpUrl("/file.bin"), "1000-1999");
  EXPECT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code) << python.ErrorLog();
  EXPECT_EQ(got.status, 200);
  // The range was asked for but ignored: status 200 and all the data, not the 1000 bytes
  // requested. A client that trusts its own Range header would misplace these bytes.
  EXPECT_TRUE(got.body == data_);
  EXPECT_FALSE(Has(got.headers, "accept-ranges")) << got.headers;
  EXPECT_TRUE(Has(got.headers, "content-length: 100000")) << got.headers;
  EXPECT_EQ(python.RequestCount(), 1) << python.ErrorLog();
  python.Stop();
  EXPECT_EQ(Get(python.HttpUrl("/file.bin")).code, CURLE_COULDNT_CONNECT);
}

TEST_F(ServersTest, SquidTunnelsHttpsOnlyToTheAllowedPort) {
  NginxServer nginx({.root = temp_.path()});
  ASSERT_TRUE(nginx.Start());
  // Only nginx's HTTPS port is allowed; its HTTP port serves below as the forbidden one.
  SquidProxy squid({nginx.https_port()});
  ASSERT_TRUE(squid.Start());
  const Fetched got = Get(nginx.HttpsUrl("/file.bin"), "1000-1999", squid.ProxyUrl());
  EXPECT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code) << squid.ErrorLog();
  EXPECT_EQ(got.status, 206);
  EXPECT_TRUE(got.body == data_.substr(1000, 1000));
  // A port nobody allowed: squid refuses the tunnel.
  const std::string other = "https://127.0.0.1:" + std::to_string(nginx.http_port()) + "/file.bin";
  // nginx does listen on this port, so the failure comes from squid's rule and not from a closed
  // port. The URL is https because that makes libcurl ask the proxy for a tunnel.
  const Fetched refused = Get(other, "", squid.ProxyUrl());
  // Which error libcurl reports is left open; the proxy's 403 is the firm evidence.
  EXPECT_NE(refused.code, CURLE_OK);
  EXPECT_EQ(refused.connect_status, 403);
  // Stopping squid closes any tunnel still open, so both entries are in the log before it is read.
  squid.Stop();
  // Squid logs a tunnel when it closes, in no fixed order with the refusal.
  std::vector<std::string> connects;
  for (const std::string& line : squid.AccessLog()) {
    if (Has(line, " CONNECT ")) connects.push_back(line);
  }
  // Sorting gives a fixed order: each line starts with its result, and "TCP_DENIED" sorts before
  // "TCP_TUNNEL".
  std::sort(connects.begin(), connects.end());
  ASSERT_EQ(connects.size(), 2u) << ::testing::PrintToString(squid.AccessLog());
  EXPECT_EQ(connects[0].substr(0, 15), "TCP_DENIED/403 ");
  EXPECT_TRUE(Has(connects[0], " CONNECT 127.0.0.1:" + std::to_string(nginx.http_port())));
  EXPECT_EQ(connects[1].substr(0, 15), "TCP_TUNNEL/200 ");
  EXPECT_TRUE(Has(connects[1], " CONNECT 127.0.0.1:" + std::to_string(nginx.https_port())));
  // Only the range request reached nginx; the refused tunnel ended at squid.
  EXPECT_EQ(nginx.RequestCount(), 1);
  EXPECT_FALSE(PortAccepts(squid.port()));
}

}  // namespace
}  // namespace test_support
