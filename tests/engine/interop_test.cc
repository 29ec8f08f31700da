// Whole downloads through the facade from Debian's real servers on loopback,
// the way the installer makes them: four connections and the MD5 check.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/index_file.h"
#include "engine/quern.h"
#include "tests/engine/download_helpers.h"
#include "tests/support/apache2_server.h"
#include "tests/support/caddy_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/python_http_server.h"
#include "tests/support/squid_proxy.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quern;
using engine_test::Reports;
using engine_test::SameFile;
using engine_test::WaitFor;
using engine_test::WaitResult;
using engine_test::WriteRandom;
using test_support::FileExists;

// The size of the installer's packages. A resumed run must fetch less than
// the whole file with room to spare for what loopback socket buffers hold
// when a transfer is cut (megabytes per connection): the size stays the
// same under sanitizers.
constexpr uint64_t kSize = 64ull << 20;
// An interrupted run is throttled to a quarter of the file per second and
// stopped once half of it has arrived.
constexpr int32_t kThrottle = static_cast<int32_t>(kSize / 4);
constexpr long long kStopAfter = static_cast<long long>(kSize / 2);
constexpr int kRunSeconds = 45;

enum class Origin {
  kApacheHttps,
  kApacheWithoutRanges,
  kCaddyOfferingHttp2,
  kPythonHttp,
  kNginxViaSquid
};

struct Row {
  const char* name;
  Origin origin;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

std::string Tail(const std::string& text, size_t size = 4000) {
  return text.size() <= size ? text : "..." + text.substr(text.size() - size);
}

// A variable of the process environment for one scope, restored after it.
// libcurl reads the proxy variables when a transfer starts: set them before
// the facade starts and restore them after it has been destroyed.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = ::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// The server (or proxy and server) one row downloads from.
struct Serving {
  std::unique_ptr<test_support::Apache2Server> apache;
  std::unique_ptr<test_support::CaddyServer> caddy;
  std::unique_ptr<test_support::PythonHttpServer> python;
  std::unique_ptr<test_support::NginxServer> nginx;
  std::unique_ptr<test_support::SquidProxy> squid;  // after nginx: stopped first
  std::string url;
  std::string proxy;  // for https_proxy, or empty

  bool Start(Origin origin, const std::string& root) {
    switch (origin) {
      case Origin::kApacheHttps:
      case Origin::kApacheWithoutRanges:
        apache = std::make_unique<test_support::Apache2Server>(test_support::Apache2Server::Options{
            .root = root, .ranges = origin == Origin::kApacheHttps});
        if (!apache->Start()) return false;
        url = apache->HttpsUrl("/file.bin");
        return true;
      case Origin::kCaddyOfferingHttp2:
        caddy = std::make_unique<test_support::CaddyServer>(
            test_support::CaddyServer::Options{.root = root});
        if (!caddy->Start()) return false;
        url = caddy->HttpsUrl("/file.bin");
        return true;
      case Origin::kPythonHttp:
        python = std::make_unique<test_support::PythonHttpServer>(root);
        if (!python->Start()) return false;
        url = python->HttpUrl("/file.bin");
        return true;
      case Origin::kNginxViaSquid:
        nginx = std::make_unique<test_support::NginxServer>(
            test_support::NginxServer::Options{.root = root});
        if (!nginx->Start()) return false;
        squid =
            std::make_unique<test_support::SquidProxy>(std::vector<uint16_t>{nginx->https_port()});
        url = nginx->HttpsUrl("/file.bin");
        if (!squid->Start()) return false;
        proxy = squid->ProxyUrl();
        return true;
    }
    return false;
  }

  // What the server logged as sent; 0 for python, whose log has no sizes.
  uint64_t BytesSent() const {
    if (apache) return apache->BytesSent();
    if (caddy) return caddy->BytesSent();
    if (nginx) return nginx->BytesSent();
    return 0;
  }

  // The count once the server has logged every request it has seen end:
  // unchanged over 300 ms (aborted transfers are logged when noticed).
  uint64_t SettledBytesSent() const {
    uint64_t last = BytesSent();
    int same = 0;
    for (int i = 0; i < 100 && same < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const uint64_t now = BytesSent();
      same = now == last ? same + 1 : 0;
      last = now;
    }
    return last;
  }

  std::string ServerLogs() const {
    std::string errors;
    if (apache) errors += apache->ErrorLog();
    if (caddy) errors += caddy->ErrorLog();
    if (python) errors += python->ErrorLog();
    if (nginx) errors += nginx->ErrorLog();
    if (squid) errors += squid->ErrorLog();
    const std::string requests = apache ? "access log:\n" + apache->AccessLog() : "";
    return requests + "server log (tail):\n" + Tail(errors);
  }
};

class InteropTest : public test_support::TempDirTest {
 protected:
  static void SetUpTestSuite() {
    // Every row but the proxy row reaches its server directly, whatever the
    // machine's proxy settings are.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    www_ = new test_support::TempDir();
    ASSERT_TRUE(WriteRandom(www_->Join("file.bin"), kSize));
    // Just written: apache marks its ETag weak for the first second, the
    // case of a file published a moment ago.
    md5_ = test_support::RunCommand("md5sum '" + www_->Join("file.bin") + "'").substr(0, 32);
    ASSERT_EQ(md5_.size(), 32u);
  }
  static void TearDownTestSuite() {
    delete www_;
    www_ = nullptr;
  }

  std::string Target() const { return temp_.Join("out/file.bin"); }
  bool LeftoversExist() const {
    return FileExists(Target() + ".quern") || FileExists(Target() + ".efdindex");
  }
  // Four connections and the MD5 check, as the installer sets them.
  static void Configure(Quern& quern) {
    ASSERT_EQ(quern.SetThreadNum(4), SUCCESSED);
    ASSERT_EQ(quern.SetHashVerifyPolicy(ALWAYS, MD5, md5_), SUCCESSED);
  }
  std::shared_future<Result> Start(Quern& quern, const std::string& url, Reports& reports) {
    quern.SetVerboseFunctor(reports.OnLog());
    return quern.Start(url, Target(), reports.OnResult(), reports.OnProgress(), reports.OnSpeed());
  }

  static test_support::TempDir* www_;
  static std::string md5_;
};

test_support::TempDir* InteropTest::www_ = nullptr;
std::string InteropTest::md5_;

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

class WholeDownloadTest : public InteropTest, public ::testing::WithParamInterface<Row> {};

TEST_P(WholeDownloadTest, ArrivesByteIdenticalOverFourConnections) {
  Serving serving;
  ASSERT_TRUE(serving.Start(GetParam().origin, www_->path()));
  ScopedEnv proxy("https_proxy", serving.proxy.empty() ? nullptr : serving.proxy.c_str());
  Reports reports;
  {
    Quern quern;
    ASSERT_NO_FATAL_FAILURE(Configure(quern));
    const Result result = WaitResult(Start(quern, serving.url, reports), kRunSeconds);
    EXPECT_EQ(result, SUCCESSED) << "engine log:\n" << reports.log() << serving.ServerLogs();
  }
  EXPECT_TRUE(SameFile(Target(), www_->Join("file.bin")));
  EXPECT_FALSE(LeftoversExist());
  EXPECT_NE(reports.log().find("[quern] All success!\n"), std::string::npos);

  if (serving.caddy) {
    // Caddy offers HTTP/2; the engine's ranges, one connection each, stay
    // on HTTP/1.1, which costs both ends less.
    ASSERT_TRUE(WaitFor([&] { return serving.caddy->RequestCount() >= 2; }, 10));
    for (const std::string& proto : serving.caddy->Protocols()) EXPECT_EQ(proto, "HTTP/1.1");
  }
  if (serving.squid) {
    // The file came through squid's tunnels (logged as each one closes, with
    // the bytes they carried to the engine, TLS records included).
    const std::string connect = " CONNECT 127.0.0.1:" + std::to_string(serving.nginx->https_port());
    auto tunnelled = [&] {
      uint64_t bytes = 0;
      for (const std::string& line : serving.squid->AccessLog()) {
        if (line.rfind("TCP_TUNNEL/200 ", 0) == 0 && line.find(connect) != std::string::npos) {
          bytes += std::strtoull(line.c_str() + 15, nullptr, 10);
        }
      }
      return bytes;
    };
    EXPECT_TRUE(WaitFor([&] { return tunnelled() >= kSize; }, 10))
        << ::testing::PrintToString(serving.squid->AccessLog());
  }
}

// Ranges by HTTP/1.1 over TLS, the whole body to every Range, a server
// offering HTTP/2, a server that announces nothing and answers 200, and a
// CONNECT proxy.
const Row kWholeRows[] = {
    {"Apache2Https", Origin::kApacheHttps},
    {"Apache2WithoutRanges", Origin::kApacheWithoutRanges},
    {"CaddyOfferingHttp2", Origin::kCaddyOfferingHttp2},
    {"PythonHttpServer", Origin::kPythonHttp},
    {"NginxThroughSquid", Origin::kNginxViaSquid},
};
INSTANTIATE_TEST_SUITE_P(Servers, WholeDownloadTest, ::testing::ValuesIn(kWholeRows), RowName);

class ResumedDownloadTest : public InteropTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ResumedDownloadTest, StoppedRunResumesAndFetchesOnlyTheRest) {
  Serving serving;
  ASSERT_TRUE(serving.Start(GetParam().origin, www_->path()));
  Quern quern;
  ASSERT_NO_FATAL_FAILURE(Configure(quern));

  // The first run is throttled, so the stop lands in the middle of the file.
  ASSERT_EQ(quern.SetMaxDownloadSpeed(kThrottle), SUCCESSED);
  Reports first;
  auto future = Start(quern, serving.url, first);
  const bool waited = WaitFor(
      [&] {
        return first.LastDownloaded() >= kStopAfter ||
               future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      kRunSeconds);
  quern.Stop();
  ASSERT_TRUE(waited) << "engine log:\n" << first.log() << serving.ServerLogs();
  ASSERT_EQ(WaitResult(future, kRunSeconds), CANCELED) << "engine log:\n"
                                                       << first.log() << serving.ServerLogs();
  EXPECT_FALSE(FileExists(Target()));
  // What the engine said had arrived is kept for the next run.
  quern::IndexRecord record;
  ASSERT_EQ(quern::IndexFile::Read(Target() + ".efdindex", &record, nullptr), SUCCESSED);
  int64_t kept = 0;
  for (const quern::IndexSlice& slice : record.slices) kept += slice.capacity;
  EXPECT_GE(kept, kStopAfter);
  const uint64_t sent_first = serving.SettledBytesSent();

  ASSERT_EQ(quern.SetMaxDownloadSpeed(0), SUCCESSED);
  Reports second;
  const Result result = WaitResult(Start(quern, serving.url, second), kRunSeconds);
  EXPECT_EQ(result, SUCCESSED) << "engine log:\n" << second.log() << serving.ServerLogs();
  EXPECT_NE(second.log().find("[quern] Load exist slice success.\n"), std::string::npos)
      << "first run's engine log:\n"
      << first.log() << serving.ServerLogs();
  EXPECT_TRUE(SameFile(Target(), www_->Join("file.bin")));
  EXPECT_FALSE(LeftoversExist());
  // Counted by the server, so bytes it pushed into a cut connection count too.
  const uint64_t sent_second = serving.SettledBytesSent() - sent_first;
  RecordProperty("kept_after_stop", std::to_string(kept));
  RecordProperty("sent_first_run", std::to_string(sent_first));
  RecordProperty("sent_second_run", std::to_string(sent_second));
  EXPECT_LT(sent_second, kSize) << "first run " << sent_first << " bytes, kept " << kept
                                << ", second run " << sent_second << "\n"
                                << serving.ServerLogs();
}

const Row kResumeRows[] = {
    {"Apache2Https", Origin::kApacheHttps},
    {"CaddyOfferingHttp2", Origin::kCaddyOfferingHttp2},
};
INSTANTIATE_TEST_SUITE_P(Servers, ResumedDownloadTest, ::testing::ValuesIn(kResumeRows), RowName);

}  // namespace
