// Replies nginx will not give on demand, from the programmable server: each
// ends byte-identical or in a clear failure, never in a wrong file.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/quern.h"
#include "tests/engine/download_helpers.h"
#include "tests/support/programmable_server.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quern;
using engine_test::RangeStart;
using engine_test::Reports;
using engine_test::WaitResult;
using test_support::FileExists;
using test_support::ProgrammableServer;
using test_support::ReadFile;
using Reply = ProgrammableServer::Reply;
using Request = ProgrammableServer::Request;
using Tls = ProgrammableServer::Tls;

// Runs downloads against an HTTPS server whose replies each test scripts, then checks the result
// code, the bytes on disk, the ranges requested and the log. Serve starts a server with a handler
// for the GETs, and Download runs a fresh Quern against it and waits for the result. Some tests
// build server_ themselves to control the HEAD reply or the Quern as well. The list of requests
// belongs to server_, so it has to be read before server_ is reset.
constexpr int64_t kSliceSize = 1 << 20;

class FaultTest : public test_support::TempDirTest {
 protected:
  // Serves data_ (three slices of 1 MiB) with `handler` deciding each GET.
  void Serve(std::function<Reply(const Request&)> handler) {
    server_ =
        std::make_unique<ProgrammableServer>(Tls::kOn, [this, handler](const Request& request) {
          // HEAD gets a correct reply, so the probe succeeds and the fault under test hits only
          // the transfer.
          if (request.method == "HEAD") return ProgrammableServer::FileReply(data_, request);
          return handler(request);
        });
    ASSERT_TRUE(server_->Start());
  }

  Result Download(Reports& reports, int threads = 3) {
    Quern quern;
    EXPECT_EQ(quern.SetThreadNum(threads), SUCCESSED);
    // This policy cuts the 3 MiB file into three slices, starting at 0, 1048576 and 2097152; the
    // handlers pick their victim by these starts.
    EXPECT_EQ(quern.SetSlicePolicy(2, 3), SUCCESSED);
    quern.SetVerboseFunctor(reports.OnLog());
    return WaitResult(
        quern.Start(server_->Url("/f.bin"), Target(), reports.OnResult(), nullptr, nullptr));
  }

  std::string Target() const { return temp_.Join("f.bin"); }
  // Lists GETs only, leaving out the HEAD probe. A GET that carried no Range header appears as an
  // empty string.
  std::vector<std::string> RangesAsked() const {
    std::vector<std::string> ranges;
    for (const Request& r : server_->Requests()) {
      if (r.method == "GET") ranges.push_back(r.Header("Range"));
    }
    return ranges;
  }
  bool Asked(const std::string& range) const {
    for (const std::string& r : RangesAsked()) {
      if (r == range) return true;
    }
    return false;
  }

  // Each byte of the temporary file is either still zero or the right one.
  void ExpectNoForeignBytes() const {
    const std::string partial = ReadFile(Target() + ".quern");
    // The temporary file is expected at full size even after a failed slice, and equal sizes keep
    // data_[i] within bounds in the loop.
    ASSERT_EQ(partial.size(), data_.size());
    for (size_t i = 0; i < partial.size(); ++i) {
      if (partial[i] != 0 && partial[i] != data_[i]) {
        ADD_FAILURE() << "foreign byte at " << i;
        return;
      }
    }
  }

  const std::string data_ = test_support::RandomBytes(3 * kSliceSize, 21);
  std::unique_ptr<ProgrammableServer> server_;
  std::mutex mutex_;
  std::set<int64_t> seen_;  // range starts answered so far
  // True only for the first call with a given start, because insert reports whether the value was
  // new. The lock is there because slices are fetched in parallel and their handlers may overlap.
  // seen_ is not cleared by Serve, so a start counts as new once per test.
  bool FirstTime(int64_t start) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.insert(start).second;
  }
};

TEST_F(FaultTest, DroppedConnectionIsRestartedWhereItStopped) {
  Serve([this](const Request& request) {
    Reply reply = ProgrammableServer::FileReply(data_, request);
    // The order of the conditions matters: FirstTime records its argument, so it may run only for
    // the middle slice. The retry then starts at a different offset and is served in full.
    if (RangeStart(request) == kSliceSize && FirstTime(kSliceSize)) reply.close_after = 300000;
    return reply;
  });
  Reports reports;
  ASSERT_EQ(Download(reports), SUCCESSED) << reports.log();
  EXPECT_TRUE(ReadFile(Target()) == data_);
  // The retry must ask for bytes=1348576-2097151, which is the slice start 1048576 plus the 300000
  // bytes already received, up to the unchanged end of the slice.
  EXPECT_TRUE(Asked("bytes=" + std::to_string(kSliceSize + 300000) + "-" +
                    std::to_string(2 * kSliceSize - 1)))
      << ::testing::PrintToString(RangesAsked());
}

TEST_F(FaultTest, WholeBodyAnsweringARangeIsNotWritten) {
  // Once for the middle slice, then the server behaves.
  Serve([this](const Request& request) {
    const bool whole = RangeStart(request) == kSliceSize && FirstTime(kSliceSize);
    // A false last argument makes FileReply ignore the range and send the whole file.
    return ProgrammableServer::FileReply(data_, request, !whole);
  });
  Reports reports;
  ASSERT_EQ(Download(reports), SUCCESSED) << reports.log();
  EXPECT_TRUE(ReadFile(Target()) == data_);
  // Matching bytes alone would not show that the bad reply was noticed; the log proves that it was
  // rejected before the slice was asked for again.
  EXPECT_NE(reports.log().find("refused a reply: HTTP 200"), std::string::npos);
}

TEST_F(FaultTest, RepliesThatAreNotTheSlicesBytesFailCleanly) {
  struct Case {
    const char* what;
    std::function<Reply(const std::string& data, const Request&)> reply;
  };
  // Both cases spoil only the slice starting at 2097152, and do so on each request for that start,
  // so retrying cannot help while the other two slices are served correctly.
  const Case cases[] = {
      {"error page",
       [](const std::string& data, const Request& request) {
         if (RangeStart(request) != 2 * kSliceSize)
           return ProgrammableServer::FileReply(data, request);
         Reply reply;
         reply.status = 500;
         reply.body = "<html>Internal Server Error</html>";
         return reply;
       }},
      {"range elsewhere",
       [](const std::string& data, const Request& request) {
         if (RangeStart(request) != 2 * kSliceSize)
           return ProgrammableServer::FileReply(data, request);
         Reply reply;
         reply.status = 206;
         // Status and length fit the request; only Content-Range gives the reply away, naming
         // 0-1048575 where the slice starts at 2097152. If it were written anyway, the start of
         // the file would land in the last slice.
         reply.header_lines = {"Content-Range: bytes 0-1048575/" + std::to_string(data.size())};
         reply.body = data.substr(0, kSliceSize);
         return reply;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = data_;
    const auto make = c.reply;
    Serve([data, make](const Request& request) { return make(data, request); });
    Reports reports;
    EXPECT_EQ(Download(reports), SLICE_DOWNLOAD_FAILED) << reports.log();
    EXPECT_FALSE(FileExists(Target()));
    EXPECT_TRUE(FileExists(Target() + ".efdindex"));
    ExpectNoForeignBytes();
    server_.reset();
    // Leftovers must go before the next case, or its run could pick up the kept index instead of
    // starting afresh.
    std::remove((Target() + ".quern").c_str());
    std::remove((Target() + ".efdindex").c_str());
  }
}

// A server that answers every range with the whole file (no Accept-Ranges
// header either) is downloaded as one stream, as curl would, and its index
// says that the stream cannot be continued part-way.
TEST_F(FaultTest, WholeBodyToEveryRangeBecomesOneStream) {
  for (const bool first_slice_streams : {true, false}) {
    SCOPED_TRACE(first_slice_streams ? "first slice carries on" : "plan starts over");
    Serve([this, first_slice_streams](const Request& request) {
      Reply reply = ProgrammableServer::FileReply(data_, request, false);
      reply.header_lines.clear();
      // Which reply comes first decides: the first slice's (it carries on)
      // or another's (the plan falls back to a new stream before it arrives).
      const bool first_slice = RangeStart(request) == 0;
      // Holds back the replies that should lose the race by 300 ms: the other slices' when the
      // first is to carry on, the first slice's otherwise. A GET without a Range header is not
      // delayed.
      if (!request.Header("Range").empty() && first_slice != first_slice_streams) {
        reply.delay_ms = 300;
      }
      return reply;
    });
    Reports reports;
    ASSERT_EQ(Download(reports), SUCCESSED) << reports.log();
    EXPECT_TRUE(ReadFile(Target()) == data_);
    // The plan has slices 1 to 3, so a first slice that carries on keeps number 1, while a newly
    // made stream gets number 4.
    const std::string stream = first_slice_streams ? "slice<1>" : "slice<4>";
    EXPECT_NE(reports.log().find("[quern] Server ignores ranges, downloading " + stream),
              std::string::npos)
        << reports.log();
    // A stream that cannot be continued part-way must not be divided between threads either.
    EXPECT_EQ(reports.log().find("split at"), std::string::npos);
    server_.reset();
    std::remove(Target().c_str());
  }
}

TEST_F(FaultTest, ShorterPartialRepliesAreContinued) {
  Serve([this](const Request& request) {
    Reply reply = ProgrammableServer::FileReply(data_, request);
    const int64_t first = RangeStart(request);
    const std::string range = request.Header("Range");
    const std::string asked_last = range.substr(range.find('-') + 1);
    // An open-ended range such as "bytes=100-" leaves asked_last empty and then runs to the last
    // byte of the file.
    const int64_t end = asked_last.empty() ? data_.size() - 1 : std::stoll(asked_last);
    // Sends at most 400000 bytes per reply, but not past the end that was asked for.
    const int64_t last = std::min<int64_t>(first + 399999, end);
    reply.header_lines = {"Accept-Ranges: bytes", "Content-Range: bytes " + std::to_string(first) +
                                                      "-" + std::to_string(last) + "/" +
                                                      std::to_string(data_.size())};
    reply.body = data_.substr(first, last - first + 1);
    return reply;
  });
  Reports reports;
  ASSERT_EQ(Download(reports), SUCCESSED) << reports.log();
  EXPECT_TRUE(ReadFile(Target()) == data_);
  // A slice of 1048576 bytes needs three replies, of 400000, 400000 and 248576 bytes, so three
  // slices take at least nine GETs.
  EXPECT_GE(RangesAsked().size(), 9u);
}

TEST_F(FaultTest, AcceptRangesNoneGivesOneWholeTransfer) {
  const std::string big = test_support::RandomBytes(15728641, 22);
  server_ = std::make_unique<ProgrammableServer>(Tls::kOn, [&big](const Request&) {
    Reply reply;
    // Written in capitals here and in lower case in the next test, so the value has to be matched
    // without regard to case.
    reply.header_lines = {"Accept-Ranges: NONE"};
    reply.body = big;
    return reply;
  });
  ASSERT_TRUE(server_->Start());
  Quern quern;
  ASSERT_EQ(quern.SetThreadNum(4), SUCCESSED);
  Reports reports;
  quern.SetVerboseFunctor(reports.OnLog());
  ASSERT_EQ(WaitResult(quern.Start(server_->Url("/f.bin"), Target(), nullptr, nullptr, nullptr)),
            SUCCESSED)
      << reports.log();
  EXPECT_TRUE(ReadFile(Target()) == big);
  // Exactly one GET without a Range header is expected, although four threads are allowed.
  EXPECT_EQ(RangesAsked(), std::vector<std::string>{""});
  server_.reset();  // its handler refers to `big`
}

TEST_F(FaultTest, InterruptedDownloadFromServerWithoutRangesStartsOver) {
  server_ = std::make_unique<ProgrammableServer>(Tls::kOn, [this](const Request&) {
    Reply reply;
    reply.header_lines = {"Accept-Ranges: none"};
    reply.body = data_;
    // Slows the reply down so that Stop arrives while the body is still on its way.
    reply.rate = 1 << 20;
    return reply;
  });
  ASSERT_TRUE(server_->Start());
  Quern quern;
  Reports first;
  auto future = quern.Start(server_->Url("/f.bin"), Target(), nullptr, first.OnProgress(), nullptr);
  // Stopping before any byte was counted would leave nothing for the second run to discard.
  ASSERT_TRUE(engine_test::WaitFor([&] { return first.LastDownloaded() > 0; }));
  quern.Stop();
  ASSERT_EQ(WaitResult(future), CANCELED);
  ASSERT_TRUE(FileExists(Target() + ".efdindex"));
  // No range can continue the kept bytes; the next run fetches the whole file.
  Reports second;
  quern.SetVerboseFunctor(second.OnLog());
  EXPECT_EQ(WaitResult(quern.Start(server_->Url("/f.bin"), Target(), nullptr, nullptr, nullptr)),
            SUCCESSED)
      << second.log();
  EXPECT_TRUE(ReadFile(Target()) == data_);
  // The same server served both runs, so this covers the interrupted one as well as the one that
  // started over.
  for (const std::string& range : RangesAsked()) EXPECT_EQ(range, "");
}

TEST_F(FaultTest, HttpsDownloadIsNeverRedirectedToHttp) {
  ProgrammableServer plain(Tls::kOff, [this](const Request& request) {
    return ProgrammableServer::FileReply(data_, request);
  });
  ASSERT_TRUE(plain.Start());
  const std::string http_url = plain.Url("/f.bin");
  for (const bool probe_redirects : {true, false}) {
    SCOPED_TRACE(probe_redirects ? "probe redirected" : "slices redirected");
    server_ = std::make_unique<ProgrammableServer>(
        Tls::kOn, [this, http_url, probe_redirects](const Request& request) {
          // In the first pass GETs are redirected along with HEAD, so probing by GET instead
          // cannot rescue the run. In the second pass the probe succeeds and only the slices meet
          // the redirect, hence the different result codes.
          if (request.method == "HEAD" && !probe_redirects) {
            return ProgrammableServer::FileReply(data_, request);
          }
          Reply reply;
          reply.status = 302;
          reply.header_lines = {"Location: " + http_url};
          return reply;
        });
    ASSERT_TRUE(server_->Start());
    Reports reports;
    EXPECT_EQ(Download(reports), probe_redirects ? FETCH_FILE_INFO_FAILED : SLICE_DOWNLOAD_FAILED)
        << reports.log();
    EXPECT_FALSE(FileExists(Target()));
    server_.reset();
  }
  // Counted over both passes: the redirect has to be refused before any connection to the plain
  // server is opened, not after.
  EXPECT_EQ(plain.ConnectionCount(), 0);
}

}  // namespace
