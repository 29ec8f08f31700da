// A password or token in the download's address stays in the address: the
// index file beside an unfinished download and the engine's log never hold
// it, and the files the engine writes are readable by their owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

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
// "Basic " + base64("user:SECRETPW")
constexpr char kAuthorization[] = "Basic dXNlcjpTRUNSRVRQVw==";

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

class SecretsTest : public test_support::TempDirTest {
 protected:
  void Serve() {
    data_ = test_support::RandomBytes(kSize, 7);
    server_ = std::make_unique<ProgrammableServer>(Tls::kOn, [this](const Request& request) {
      if (request.Header("Authorization") != kAuthorization) {
        Reply refused;
        refused.status = 401;
        refused.header_lines = {"WWW-Authenticate: Basic realm=\"files\""};
        return refused;
      }
      Reply reply = ProgrammableServer::FileReply(data_, request);
      reply.rate = rate_;
      return reply;
    });
    ASSERT_TRUE(server_->Start());
    url_ = server_->Url("/f.bin?token=SECRETTOKEN#SECRETFRAGMENT");
    url_.insert(url_.find("://") + 3, "user:SECRETPW@");
  }
  std::string Target() const { return temp_.Join("f.bin"); }

  std::string data_;
  std::string url_;
  std::atomic<uint64_t> rate_{1 << 20};
  std::unique_ptr<ProgrammableServer> server_;
};

TEST_F(SecretsTest, TheIndexAndTheLogHoldNoPasswordAndTheFilesAreTheOwners) {
  Serve();
  {
    Quern quern;
    ASSERT_EQ(quern.SetThreadNum(3), SUCCESSED);
    ASSERT_EQ(quern.SetIndexUpdateInterval(100), SUCCESSED);
    Reports first;
    quern.SetVerboseFunctor(first.OnLog());
    auto future = quern.Start(url_, Target(), nullptr, first.OnProgress(), nullptr);
    ASSERT_TRUE(WaitFor([&] {
      return first.LastDownloaded() > kSize / 4 && FileExists(Target() + ".efdindex");
    })) << first.log();
    quern.Stop();
    ASSERT_EQ(WaitResult(future), CANCELED) << first.log();
    const std::string index = ReadFile(Target() + ".efdindex");
    ASSERT_FALSE(index.empty());
    EXPECT_EQ(index.find("SECRETPW"), std::string::npos) << index;
    EXPECT_EQ(index.find("user:"), std::string::npos) << index;
    EXPECT_EQ(ModeOf(Target() + ".efdindex"), 0600u);
    EXPECT_EQ(ModeOf(Target() + ".quern"), 0600u);
    EXPECT_EQ(first.log().find("SECRET"), std::string::npos) << first.log();
    EXPECT_NE(first.log().find("/f.bin"), std::string::npos) << first.log();
  }
  // The next run still resumes: the address it is given matches the index,
  // and the recorded address gets the credentials back for its own host.
  rate_ = 0;
  Quern quern;
  ASSERT_EQ(quern.SetThreadNum(3), SUCCESSED);
  Reports second;
  quern.SetVerboseFunctor(second.OnLog());
  ASSERT_EQ(WaitResult(quern.Start(url_, Target(), nullptr, nullptr, nullptr)), SUCCESSED)
      << second.log();
  EXPECT_TRUE(ReadFile(Target()) == data_);
  EXPECT_NE(second.log().find("Load exist slice success"), std::string::npos) << second.log();
  EXPECT_EQ(second.log().find("SECRET"), std::string::npos) << second.log();
  EXPECT_EQ(ModeOf(Target()), 0600u);
  for (const Request& r : server_->Requests()) {
    EXPECT_EQ(r.Header("Authorization"), kAuthorization) << r.method << " " << r.target;
  }
}

}  // namespace
