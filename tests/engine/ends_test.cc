// Every run ends, and ends right: crafted servers that change the file
// under a run, break their framing, go away for a while, expire their
// addresses, answer ranges in unusable ways or crawl. One row per way; each
// ends with the right file or a named failure within its bound, with the
// progress and speed reporters running as the installer runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
using Clock = std::chrono::steady_clock;

constexpr int64_t kSlice = 1 << 20;
constexpr int64_t kSize = 3 * kSlice;

// The versions the server may hold: `next` differs from `data` at the start
// of every slice, so a mix of the two is neither; `shrunk` is a shorter file.
struct Files {
  std::string data = test_support::RandomBytes(kSize, 71);
  std::string next = data;
  std::string shrunk = test_support::RandomBytes(kSize / 2, 73);
  Files() {
    for (int64_t at = 0; at < kSize; at += kSlice) {
      const std::string head = test_support::RandomBytes(64 * 1024, 72 + at);
      next.replace(at, head.size(), head);
    }
  }
};

// What a row's server sees for one request.
struct Served {
  const Files& files;
  const Request& request;
  int gets_before;          // GETs before this one
  Clock::time_point first;  // when the first GET came
  int64_t start;            // the first byte the request asked for
  bool head() const { return request.method == "HEAD"; }
  // Milliseconds since the first GET came.
  int64_t SinceFirstGetMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
  }
};

using Behaviour = std::function<Reply(const Served&)>;

Reply Tagged(const std::string& data, const Request& request, const std::string& etag,
             bool honour_range = true) {
  Reply r = ProgrammableServer::FileReply(data, request, honour_range);
  r.header_lines.push_back("ETag: \"" + etag + "\"");
  return r;
}

enum class End { kRightFile, kNextFile, kShrunkFile, kFails };

struct Row {
  const char* name;
  Behaviour serve;
  End end;
  Result failure = SUCCESSED;  // the named failure of a kFails row
  int bound_s = 60;            // the run ends within this
  int connections = 3;
  int max_gets = 0;          // when above 0: at most this many GETs
  int low_speed_time_s = 2;  // the stall limit
  int busy_limit = 0;        // the server's connection limit, 0 = none
  Reply busy{};              // its answer beyond the limit
};

class EndsTest : public test_support::TempDirTest {
 protected:
  Result Run(const Row& row, Reports& reports) {
    struct Shared {
      std::atomic<int> gets{0};
      std::atomic<bool> started{false};
      Clock::time_point first;
    };
    auto shared = std::make_shared<Shared>();
    const Files* files = &files_;
    Behaviour serve = row.serve;
    server_ =
        std::make_unique<ProgrammableServer>(Tls::kOn, [serve, shared, files](const Request& r) {
          int before = shared->gets.load();
          if (r.method == "GET") {
            before = shared->gets.fetch_add(1);
            if (before == 0) {
              shared->first = Clock::now();
              shared->started = true;
            }
          }
          const Clock::time_point first = shared->started ? shared->first : Clock::now();
          return serve(Served{*files, r, before, first, RangeStart(r)});
        });
    if (!server_->Start()) return UNKNOWN_ERROR;
    if (row.busy_limit > 0) server_->SetBusyLimit(row.busy_limit, row.busy);
    Quern quern;
    EXPECT_EQ(quern.SetThreadNum(row.connections), SUCCESSED);
    EXPECT_EQ(quern.SetSlicePolicy(2, 3), SUCCESSED);
    EXPECT_EQ(quern.SetLowSpeedLimit(1024, row.low_speed_time_s), SUCCESSED);
    EXPECT_EQ(quern.SetIndexUpdateInterval(100), SUCCESSED);
    quern.SetVerboseFunctor(reports.OnLog());
    // The reporters run as the installer runs them: a restart must end them.
    const Result result =
        WaitResult(quern.Start(server_->Url("/f.bin"), Target(), reports.OnResult(),
                               reports.OnProgress(), reports.OnSpeed()),
                   row.bound_s);
    if (result == UNKNOWN_ERROR) {
      // Past the bound: stop it, so the row fails rather than the test hanging.
      quern.Stop();
      WaitResult(quern.GetFuture(), 30);
    }
    return result;
  }

  std::string Target() const { return temp_.Join("f.bin"); }
  void Clean() const {
    for (const char* suffix : {"", ".quern", ".efdindex"}) std::remove((Target() + suffix).c_str());
  }

  void Check(const Row& row, Result result, const Reports& reports) {
    const std::string* expected = nullptr;
    switch (row.end) {
      case End::kRightFile:
        expected = &files_.data;
        break;
      case End::kNextFile:
        expected = &files_.next;
        break;
      case End::kShrunkFile:
        expected = &files_.shrunk;
        break;
      case End::kFails:
        break;
    }
    if (expected != nullptr) {
      EXPECT_EQ(result, SUCCESSED) << reports.log();
      EXPECT_TRUE(ReadFile(Target()) == *expected) << "not the file expected";
      EXPECT_FALSE(FileExists(Target() + ".quern"));
      EXPECT_FALSE(FileExists(Target() + ".efdindex"));
    } else {
      EXPECT_EQ(result, row.failure) << reports.log();
      EXPECT_FALSE(FileExists(Target()));
    }
    EXPECT_EQ(reports.results(), std::vector<Result>{result});
    if (row.max_gets > 0) {
      int gets = 0;
      for (const Request& r : server_->Requests()) gets += r.method == "GET";
      EXPECT_LE(gets, row.max_gets);
    }
  }

  void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      Reports reports;
      const Result result = Run(row, reports);
      Check(row, result, reports);
      server_.reset();
      Clean();
    }
  }

  const Files files_;
  std::unique_ptr<ProgrammableServer> server_;
};

// However the change shows, the run starts afresh once and ends.
TEST_F(EndsTest, AChangeOnTheServerNeverHangsTheRun) {
  RunRows({
      {"new validators, If-Range ignored",
       [](const Served& s) {
         const bool old = s.gets_before < 1;
         return Tagged(old ? s.files.data : s.files.next, s.request, old ? "v1" : "v2");
       },
       End::kNextFile},
      // The HEAD is answered by a cache that still holds the old version.
      {"a stale cache in front answers HEAD",
       [](const Served& s) {
         if (s.head()) return Tagged(s.files.data, s.request, "v1");
         return Tagged(s.files.next, s.request, "v2");
       },
       End::kNextFile},
      // Two nodes behind one address with the same bytes under ETags of
      // their own, taking requests in turn: no two replies can be proved to
      // be one version, so the run fails by name rather than mixing them.
      {"two nodes that disagree about the validators",
       [](const Served& s) {
         const int node = static_cast<int>(s.request.target.size() + s.gets_before) % 2;
         return Tagged(s.files.data, s.request, node ? "node-a" : "node-b");
       },
       End::kFails, REMOTE_FILE_CHANGED},
      {"the file shrank",
       [](const Served& s) {
         const bool old = s.gets_before < 1;
         return Tagged(old ? s.files.data : s.files.shrunk, s.request, old ? "v1" : "v2");
       },
       End::kShrunkFile},
  });
}

// A 206 of `length` bytes from `start`, chunked exactly as `chunked` says.
Reply ChunkedRange(const Served& s, int64_t length, const std::string& chunked) {
  Reply r;
  r.status = 206;
  r.header_lines = {"Content-Range: bytes " + std::to_string(s.start) + "-" +
                        std::to_string(s.start + length - 1) + "/" + std::to_string(kSize),
                    "Transfer-Encoding: chunked"};
  r.body = chunked;
  r.close = true;
  return r;
}

// A reply whose framing breaks leaves none of its bytes, wherever it broke.
TEST_F(EndsTest, ABrokenReplyLeavesNoneOfItsBytes) {
  RunRows({
      // The first chunk claims 0x4000 bytes but holds 0x2000, then the next
      // chunk's framing: libcurl hands the framing over as data before it
      // finds the break.
      {"a chunk longer than its size line, framing taken as data",
       [](const Served& s) {
         if (s.head() || s.start == 0 || s.gets_before >= 3) {
           return ProgrammableServer::FileReply(s.files.data, s.request);
         }
         const std::string d = s.files.data.substr(s.start, 0x8000);
         return ChunkedRange(s, kSlice,
                             "4000\r\n" + d.substr(0, 0x2000) + "\r\n2000\r\n" +
                                 d.substr(0x2000, 0x2000) + "\r\n" + d.substr(0x4000));
       },
       End::kRightFile},
      {"a bad chunk-size line",
       [](const Served& s) {
         if (s.head() || s.start == 0 || s.gets_before >= 3) {
           return ProgrammableServer::FileReply(s.files.data, s.request);
         }
         const std::string d = s.files.data.substr(s.start, 0x2000);
         return ChunkedRange(s, kSlice, "2000\r\n" + d + "\r\nzz\r\n" + d);
       },
       End::kRightFile},
      // The last chunk never comes: the body ends with the connection.
      {"a chunked body cut before its last chunk",
       [](const Served& s) {
         if (s.head() || s.start == 0 || s.gets_before >= 3) {
           return ProgrammableServer::FileReply(s.files.data, s.request);
         }
         return ChunkedRange(s, kSlice, "2000\r\n" + s.files.data.substr(s.start, 0x2000) + "\r\n");
       },
       End::kRightFile},
      // No length anywhere: only the connection's end ends the body. The
      // first reply is cut half-way without TLS's close_notify.
      {"a body without a length cut without the TLS close",
       [](const Served& s) {
         Reply r;
         r.add_content_length = false;
         r.close = true;
         if (s.head()) return r;
         r.body = s.files.data;
         if (s.gets_before == 0) {
           r.close_after = kSize / 2;
           r.ending = Reply::Ending::kNoCloseNotify;
         }
         return r;
       },
       End::kRightFile},
  });
}

// A server that goes away for a few seconds, or holds its connections to
// two by resets, is waited out; one that stays away ends the run in time.
TEST_F(EndsTest, ShortOutagesAreWaitedOut) {
  RunRows({
      // A restart: the first replies break off part-way, then every
      // connection is reset for four seconds.
      {"the server restarts in the middle",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (s.head()) return r;
         if (s.gets_before < 3) {
           r.close_after = 300000;
           return r;
         }
         if (s.SinceFirstGetMs() < 4000) r.ending = Reply::Ending::kReset;
         return r;
       },
       End::kRightFile, SUCCESSED, 90},
      {"two connections at most, the others reset",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         r.rate = 3000000;
         return r;
       },
       End::kRightFile, SUCCESSED, 90, 3, 0, 2, 2, Reply{.ending = Reply::Ending::kReset}},
      // Gone for good after the probe: three tries per slice over the
      // retry window, then a named failure.
      {"the server never comes back",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (!s.head()) r.ending = Reply::Ending::kReset;
         return r;
       },
       // libcurl itself asks once more when a reused connection dies unanswered.
       End::kFails, SLICE_DOWNLOAD_FAILED, 90, 3, 12},
  });
}

// A signed address that expires after one request, again and again: each
// time the URL is asked for a new one, and the download goes on.
TEST_F(EndsTest, AnAddressThatKeepsExpiringIsFetchedAnew) {
  auto redirects = std::make_shared<std::atomic<int>>(0);
  struct Uses {
    std::mutex mutex;
    std::map<int, int> gets;  // per signed address
    bool Expired(int address) {
      std::lock_guard<std::mutex> lock(mutex);
      return ++gets[address] > 1;
    }
  };
  auto uses = std::make_shared<Uses>();
  RunRows({
      {"signed addresses good for one GET",
       [redirects, uses](const Served& s) {
         const std::string& target = s.request.target;
         if (target == "/f.bin") {
           const int n = redirects->fetch_add(1) + 1;
           return Reply{.status = 302,
                        .header_lines = {"Location: /signed?t=" + std::to_string(n)}};
         }
         const int n = std::stoi(target.substr(target.find('=') + 1));
         if (!s.head() && uses->Expired(n)) {
           return Reply{.status = 403, .body = "expired"};
         }
         Reply r = Tagged(s.files.data, s.request, "same");
         r.rate = 4 * kSlice;
         return r;
       },
       End::kRightFile},
  });
  EXPECT_GE(*redirects, 3) << "the address was fetched anew more than once";
}

// A peer that sends part of every reply and then holds the connection
// silent: the run ends with a named failure, not after many minutes.
TEST_F(EndsTest, APeerThatCrawlsEndsTheRunInTime) {
  RunRows({
      {"half of every reply, then silence",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (!s.head()) r.stall_after = static_cast<int>(r.body.size() / 2);
         return r;
       },
       End::kFails, SLICE_DOWNLOAD_FAILED, 120, 3, 0, 1},
  });
}

// A name longer than the folder takes is refused before any request.
TEST_F(EndsTest, AnOverLongNameIsRefusedBeforeTheDownload) {
  server_ = std::make_unique<ProgrammableServer>(
      Tls::kOn, [this](const Request& r) { return ProgrammableServer::FileReply(files_.data, r); });
  ASSERT_TRUE(server_->Start());
  Reports reports;
  Quern quern;
  quern.SetVerboseFunctor(reports.OnLog());
  const std::string target = temp_.Join(std::string(252, 'n') + ".bin");
  EXPECT_EQ(
      WaitResult(quern.Start(server_->Url("/f.bin"), target, reports.OnResult(), nullptr, nullptr)),
      INVALID_TARGET_FILE_PATH);
  EXPECT_EQ(reports.results(), std::vector<Result>{INVALID_TARGET_FILE_PATH});
  EXPECT_NE(reports.log().find("256 long"), std::string::npos) << reports.log();
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_FALSE(FileExists(target));
}

// Bytes the log says the tries received from the network, in all.
int64_t BytesReceived(const std::string& log) {
  int64_t total = 0;
  const std::string mark = " try received ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    total += std::stoll(log.substr(at + mark.size()));
  }
  return total;
}

// With a speed limit the transfers pause and resume all the time; a split
// that cuts a paused transfer short must still end it at the cut, or the
// cut-off half is fetched twice.
TEST_F(EndsTest, ASpeedLimitWithSplitsFetchesNoByteTwice) {
  constexpr int64_t kLarge = 24 * kSlice;
  const std::string data = test_support::RandomBytes(kLarge, 75);
  server_ = std::make_unique<ProgrammableServer>(
      Tls::kOn, [&data](const Request& r) { return ProgrammableServer::FileReply(data, r); });
  ASSERT_TRUE(server_->Start());
  Reports reports;
  Quern quern;
  EXPECT_EQ(quern.SetThreadNum(4), SUCCESSED);
  EXPECT_EQ(quern.SetMaxDownloadSpeed(6 * kSlice), SUCCESSED);
  quern.SetVerboseFunctor(reports.OnLog());
  ASSERT_EQ(WaitResult(quern.Start(server_->Url("/f.bin"), Target(), reports.OnResult(),
                                   reports.OnProgress(), nullptr)),
            SUCCESSED)
      << reports.log();
  EXPECT_TRUE(ReadFile(Target()) == data);
  const std::string log = reports.log();
  ASSERT_NE(log.find(" split at "), std::string::npos) << "no split happened";
  // A cut transfer may take one more receive before it sees the cut.
  EXPECT_LE(BytesReceived(log), kLarge + 2 * kSlice) << log;
}

// Range replies that cannot be used as ranges lead to a fresh probe or to
// one stream, never to a failure with the wrong cause.
TEST_F(EndsTest, UnusableRangeRepliesStillGetTheFile) {
  RunRows({
      // A proxy in front that answers every range with the whole file.
      {"a proxy's 200 to every range",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request, s.head());
         return r;
       },
       End::kRightFile},
      {"a multipart answer to one range",
       [](const Served& s) {
         if (s.head() || s.request.Header("Range").empty()) {
           return ProgrammableServer::FileReply(s.files.data, s.request);
         }
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         std::string range;
         for (const std::string& line : r.header_lines) {
           if (line.rfind("Content-Range:", 0) == 0) range = line;
         }
         r.header_lines = {"Content-Type: multipart/byteranges; boundary=B"};
         r.body = "\r\n--B\r\nContent-Type: application/octet-stream\r\n" + range + "\r\n\r\n" +
                  r.body + "\r\n--B--\r\n";
         return r;
       },
       End::kRightFile},
      // The HEAD describes a file 1000 bytes longer (a stale view); the
      // ranges name the real total.
      {"ranges name another total than the probe",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (s.head()) {
           r.header_lines.push_back("Content-Length: " + std::to_string(kSize + 1000));
           r.body.clear();
         }
         return r;
       },
       End::kRightFile},
      {"a probe without a length",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (s.head()) {
           r.add_content_length = false;
           r.body.clear();
         }
         return r;
       },
       End::kRightFile},
      {"a probe length past 2^63",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (s.head()) {
           r.header_lines.push_back("Content-Length: 99999999999999999999");
           r.body.clear();
         }
         return r;
       },
       End::kRightFile},
  });
}

// One connection at a crawl next to the others: its slice's tail goes to a
// connection that is idle, so it costs little. Alone it would need 64 s,
// twice the bound.
TEST_F(EndsTest, ASlowConnectionsTailIsTakenOver) {
  RunRows({
      {"the middle slice's first reply at 16 kB/s",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (!s.head() && s.start == kSlice) r.rate = 16 * 1024;
         return r;
       },
       End::kRightFile, SUCCESSED, 32},
  });
}

}  // namespace
