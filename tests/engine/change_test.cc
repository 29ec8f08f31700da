// A file that changes on the server between two runs, or between the probe
// and the ranges, is never resumed into a mix of old and new bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "engine/hash/md5.h"
#include "engine/quern.h"
#include "tests/engine/download_helpers.h"
#include "tests/support/programmable_server.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quern;
using engine_test::Reports;
using engine_test::WaitFor;
using engine_test::WaitResult;
using test_support::FileExists;
using test_support::ProgrammableServer;
using test_support::ReadFile;
using Reply = ProgrammableServer::Reply;
using Request = ProgrammableServer::Request;
using Tls = ProgrammableServer::Tls;

constexpr int64_t kSize = 3 << 20;

// One version of the file: its bytes and the validator lines it is served with.
struct Version {
  std::string data;
  std::string etag;           // empty: none sent
  std::string last_modified;  // empty: none sent
};

class ChangeTest : public test_support::TempDirTest {
 protected:
  // Serves `current_`; HEAD describes `head_` (normally the same version).
  void Serve() {
    server_ = std::make_unique<ProgrammableServer>(Tls::kOn, [this](const Request& request) {
      std::lock_guard<std::mutex> lock(mutex_);
      const Version& v = request.method == "HEAD" ? head_ : current_;
      const std::string if_range = request.Header("If-Range");
      // An If-Range that names another version gets the whole current file.
      const bool honour =
          if_range.empty() || if_range == v.etag || (v.etag.empty() && if_range == v.last_modified);
      Reply reply = ProgrammableServer::FileReply(v.data, request, honour);
      // Lets the other ranges' answers overtake the one from offset 0.
      if (!honour && request.Header("Range").rfind("bytes=0-", 0) == 0) {
        reply.delay_ms = stale_first_range_delay_ms_;
      }
      if (!v.etag.empty()) reply.header_lines.push_back("ETag: " + v.etag);
      if (!v.last_modified.empty())
        reply.header_lines.push_back("Last-Modified: " + v.last_modified);
      reply.rate = rate_;
      return reply;
    });
    ASSERT_TRUE(server_->Start());
  }

  void Publish(const Version& v, bool head_too = true) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = v;
    if (head_too) head_ = v;
  }

  // A first run that stops with part of the file on disk.
  void StopPartWay() {
    Quern quern;
    ASSERT_EQ(quern.SetThreadNum(3), SUCCESSED);
    ASSERT_EQ(quern.SetSlicePolicy(2, 3), SUCCESSED);
    ASSERT_EQ(quern.SetIndexUpdateInterval(100), SUCCESSED);
    Reports first;
    auto future =
        quern.Start(server_->Url("/f.bin"), Target(), nullptr, first.OnProgress(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return first.LastDownloaded() > kSize / 4; }));
    quern.Stop();
    ASSERT_EQ(WaitResult(future), CANCELED);
    ASSERT_TRUE(FileExists(Target() + ".efdindex"));
    rate_ = 0;
  }

  // With `md5`, the run checks it: the file is hashed while it is written,
  // from the old run's bytes on, and the changed file must still match.
  Result Resume(Reports& reports, const std::string& md5 = std::string()) {
    Quern quern;
    EXPECT_EQ(quern.SetThreadNum(3), SUCCESSED);
    EXPECT_EQ(quern.SetSlicePolicy(2, 3), SUCCESSED);
    if (!md5.empty()) {
      EXPECT_EQ(quern.SetHashVerifyPolicy(ALWAYS, MD5, md5), SUCCESSED);
    }
    quern.SetVerboseFunctor(reports.OnLog());
    return WaitResult(quern.Start(server_->Url("/f.bin"), Target(), nullptr, nullptr, nullptr));
  }

  std::string Target() const { return temp_.Join("f.bin"); }

  std::mutex mutex_;
  Version current_, head_;
  std::atomic<uint64_t> rate_{1 << 20};
  int stale_first_range_delay_ms_ = 0;
  std::unique_ptr<ProgrammableServer> server_;
};

TEST_F(ChangeTest, ASameSizeChangeBetweenRunsStartsAfresh) {
  struct Case {
    const char* what;
    Version before, after;
  };
  const std::string a = test_support::RandomBytes(kSize, 1);
  const std::string b = test_support::RandomBytes(kSize, 2);
  const Case cases[] = {
      {"new ETag", {a, "\"v1\"", ""}, {b, "\"v2\"", ""}},
      {"new Last-Modified",
       {a, "", "Mon, 14 Dec 2026 09:00:00 GMT"},
       {b, "", "Tue, 15 Dec 2026 09:00:00 GMT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rate_ = 1 << 20;
    Publish(c.before);
    Serve();
    StopPartWay();
    Publish(c.after);
    Reports reports;
    ASSERT_EQ(Resume(reports, MD5Hex(c.after.data.data(), c.after.data.size())), SUCCESSED)
        << reports.log();
    EXPECT_TRUE(ReadFile(Target()) == c.after.data);
    EXPECT_NE(reports.log().find("[quern] File has changed on the server"), std::string::npos);
    server_.reset();
    std::remove(Target().c_str());
  }
}

// The change lands after the probe (or a cache in front still describes
// the old file): the ranges carry If-Range, the server answers with the
// whole new file, and that is what is saved. The fresh attempt must not
// depend on which range's answer comes first, so the one from offset 0
// is held back.
TEST_F(ChangeTest, AChangeTheProbeMissedIsCaughtByIfRange) {
  const Version before{test_support::RandomBytes(kSize, 3), "\"v1\"", ""};
  const Version after{test_support::RandomBytes(kSize, 4), "\"v2\"", ""};
  stale_first_range_delay_ms_ = 300;
  Publish(before);
  Serve();
  StopPartWay();
  Publish(after, /*head_too=*/false);
  Reports reports;
  ASSERT_EQ(Resume(reports, MD5Hex(after.data.data(), after.data.size())), SUCCESSED)
      << reports.log();
  EXPECT_TRUE(ReadFile(Target()) == after.data);
  bool if_range_sent = false;
  for (const Request& r : server_->Requests()) {
    if (!r.Header("Range").empty()) if_range_sent |= r.Header("If-Range") == "\"v1\"";
  }
  EXPECT_TRUE(if_range_sent);
}

// A stop ends a run promptly wherever it lands, here while a peer holds
// every connection open and sends nothing.
TEST_F(ChangeTest, AStopEndsARunWithAStalledPeerPromptly) {
  const std::string data = test_support::RandomBytes(kSize, 5);
  server_ = std::make_unique<ProgrammableServer>(Tls::kOn, [&data](const Request& request) {
    Reply reply = ProgrammableServer::FileReply(data, request);
    if (request.method == "GET") reply.stall_after = 1000;
    return reply;
  });
  ASSERT_TRUE(server_->Start());
  Quern quern;
  ASSERT_EQ(quern.SetThreadNum(3), SUCCESSED);
  Reports reports;
  auto future =
      quern.Start(server_->Url("/f.bin"), Target(), nullptr, reports.OnProgress(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return reports.LastDownloaded() > 0; }));
  const auto stop = std::chrono::steady_clock::now();
  quern.Stop();
  ASSERT_EQ(WaitResult(future, 30), CANCELED);
  // The default low-speed limit would take 30 s; the stop must not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(5));
  server_.reset();
}

}  // namespace
