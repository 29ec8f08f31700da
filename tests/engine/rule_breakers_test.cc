// The engine against servers that break the rules the way misconfigured
// servers, CDNs, mirrors and small embedded servers do: one table row per
// behaviour, each with its expected end, the right file or a named failure.
// A success is always checked byte for byte, whatever the row expected.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/hash/sha256.h"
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

constexpr int64_t kSlice = 1 << 20;
constexpr int64_t kSize = 3 * kSlice;

// The versions a server may hold, all of one size: `next` differs from
// `data` in the first 64 KiB of every slice, so a mix of the two is
// neither; `rebuilt` differs only in its first 4 KiB, as a rebuilt package
// often does.
struct Files {
  std::string data = test_support::RandomBytes(kSize, 61);
  std::string next = data;
  std::string rebuilt = data;
  Files() {
    for (int64_t at = 0; at < kSize; at += kSlice) {
      const std::string head = test_support::RandomBytes(64 * 1024, 62 + at);
      next.replace(at, head.size(), head);
    }
    rebuilt.replace(0, 4096, test_support::RandomBytes(4096, 60));
  }
};

// What a row's server sees: both versions, the request, how many GETs came
// before this one (0 for the first) and where the request's range starts.
struct Served {
  const Files& files;
  const Request& request;
  int gets_before;
  int64_t start;
  bool head() const { return request.method == "HEAD"; }
};

using Behaviour = std::function<Reply(const Served&)>;

// `body` in chunks of at most 64 KiB, with the last chunk and the blank line.
std::string Chunked(const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 65536) {
    const size_t n = std::min<size_t>(65536, body.size() - at);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + body.substr(at, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A reply of the file that refuses ranges: 200, the whole body, "none".
Reply NoRanges(const std::string& body) {
  Reply reply;
  reply.body = body;
  reply.header_lines = {"Accept-Ranges: none"};
  return reply;
}

std::string Validators(const std::string& etag) {
  return "ETag: \"" + etag + "\"";
}

enum class End { kRightFile, kNextFile, kFails };

struct Row {
  const char* name;
  Behaviour serve;  // every request, HEAD included
  End end;
  Result failure = SUCCESSED;  // the named failure of a kFails row
  bool check_sha256 = false;   // the caller checks the first version's SHA-256
  int connections = 3;
  int max_gets = 0;         // when above 0: at most this many GETs (no endless retries)
  int32_t disk_cache = -1;  // SetDiskCacheSize when not -1
  int busy_limit = 0;       // the server's connection limit (SetBusyLimit), 0 = none
  Reply busy{};             // its answer beyond the limit
};

class RuleBreakersTest : public test_support::TempDirTest {
 protected:
  Result Run(const Row& row, Reports& reports) {
    auto gets = std::make_shared<std::atomic<int>>(0);
    const Files* files = &files_;
    Behaviour serve = row.serve;
    server_ =
        std::make_unique<ProgrammableServer>(Tls::kOn, [serve, gets, files](const Request& r) {
          const int before = r.method == "GET" ? gets->fetch_add(1) : gets->load();
          return serve(Served{*files, r, before, RangeStart(r)});
        });
    if (!server_->Start()) return UNKNOWN_ERROR;
    if (row.busy_limit > 0) server_->SetBusyLimit(row.busy_limit, row.busy);
    Quern quern;
    EXPECT_EQ(quern.SetThreadNum(row.connections), SUCCESSED);
    EXPECT_EQ(quern.SetSlicePolicy(2, 3), SUCCESSED);
    EXPECT_EQ(quern.SetLowSpeedLimit(1024, 2), SUCCESSED);
    EXPECT_EQ(quern.SetNetworkConnTimeout(10000), SUCCESSED);
    if (row.disk_cache >= 0) {
      EXPECT_EQ(quern.SetDiskCacheSize(row.disk_cache), SUCCESSED);
    }
    if (row.check_sha256) {
      EXPECT_EQ(quern.SetHashVerifyPolicy(ALWAYS, SHA256,
                                          SHA256Hex(files_.data.data(), files_.data.size())),
                SUCCESSED);
    }
    quern.SetVerboseFunctor(reports.OnLog());
    return WaitResult(
        quern.Start(server_->Url("/f.bin"), Target(), reports.OnResult(), nullptr, nullptr));
  }

  std::string Target() const { return temp_.Join("f.bin"); }
  void Clean() const {
    for (const char* suffix : {"", ".quern", ".efdindex"}) std::remove((Target() + suffix).c_str());
  }

  const Files files_;
  std::unique_ptr<ProgrammableServer> server_;
};

TEST_F(RuleBreakersTest, EveryBehaviourEndsWithTheRightFileOrANamedFailure) {
  const Row rows[] = {
      // The first GET breaks off, slowly enough for the hashing along to
      // follow it; the retry from 0 brings other bytes.
      {"ranges refused, the stream restarts with other bytes, hash checked",
       [](const Served& s) {
         if (s.head() || s.gets_before == 0) {
           Reply r = NoRanges(s.files.data);
           if (!s.head()) {
             r.close_after = 2 * kSlice;
             r.rate = 8 * kSlice;
           }
           return r;
         }
         return NoRanges(s.files.rebuilt);
       },
       End::kFails, HASH_VERIFY_NOT_PASS, true, 3, 0, 256 * 1024},
      {"ranges refused, the stream restarts with the same bytes, hash checked",
       [](const Served& s) {
         Reply r = NoRanges(s.files.data);
         if (!s.head() && s.gets_before == 0) {
           r.close_after = 2 * kSlice;
           r.rate = 8 * kSlice;
         }
         return r;
       },
       End::kRightFile, SUCCESSED, true, 3, 0, 256 * 1024},
      // The range's bytes, then 50000 foreign ones, once per range.
      {"206 body longer than its Content-Range",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (s.head() || s.gets_before >= 3 || s.start == 0) return r;
         const int64_t last = s.start + kSlice / 4 - 1;
         r.header_lines = {"Content-Range: bytes " + std::to_string(s.start) + "-" +
                           std::to_string(last) + "/" + std::to_string(kSize)};
         r.body = s.files.data.substr(s.start, kSlice / 4) + std::string(50000, 'x');
         return r;
       },
       End::kRightFile},
      {"chunked 206 body longer than its Content-Range",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (s.head() || s.gets_before >= 3 || s.start == 0) return r;
         const int64_t last = s.start + kSlice / 4 - 1;
         r.header_lines = {"Content-Range: bytes " + std::to_string(s.start) + "-" +
                               std::to_string(last) + "/" + std::to_string(kSize),
                           "Transfer-Encoding: chunked"};
         r.body = Chunked(s.files.data.substr(s.start, kSlice / 4) + std::string(50000, 'x'));
         return r;
       },
       End::kRightFile},
      // A CDN that compresses whatever the client did not refuse.
      {"gzip on ranges unless identity is asked for",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (s.head() || s.start == 0 || s.request.Header("Accept-Encoding") == "identity") {
           return r;
         }
         r.header_lines.push_back("Content-Encoding: gzip");
         r.body = "\x1f\x8b" + r.body.substr(0, r.body.size() / 3);
         return r;
       },
       End::kRightFile},
      {"gzip on ranges whatever is asked for",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (s.head() || s.start == 0) return r;
         r.header_lines.push_back("Content-Encoding: gzip");
         r.body = "\x1f\x8b" + r.body.substr(0, r.body.size() / 3);
         return r;
       },
       End::kFails, SLICE_DOWNLOAD_FAILED},
      {"header lines end in a bare LF, chunked bodies",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         r.line_end = "\n";
         if (!s.head()) {
           r.header_lines.push_back("Transfer-Encoding: chunked");
           r.body = Chunked(r.body);
         }
         return r;
       },
       End::kRightFile},
      {"two Content-Length headers that disagree",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (s.head()) {
           r.header_lines.push_back("Content-Length: " + std::to_string(kSize));
           r.header_lines.push_back("Content-Length: " + std::to_string(kSize / 10));
           r.body.clear();
         }
         return r;
       },
       End::kFails, FETCH_FILE_INFO_FAILED},
      // After the first GET the file is replaced; If-Range is ignored.
      {"file replaced during the download, new ETag on the ranges",
       [](const Served& s) {
         const bool old = s.gets_before == 0;
         Reply r = ProgrammableServer::FileReply(old ? s.files.data : s.files.next, s.request);
         r.header_lines.push_back(Validators(old ? "v1" : "v2"));
         return r;
       },
       End::kNextFile},
      {"file replaced during the download, new Last-Modified on the ranges",
       [](const Served& s) {
         const bool old = s.gets_before == 0;
         Reply r = ProgrammableServer::FileReply(old ? s.files.data : s.files.next, s.request);
         r.header_lines.push_back(old ? "Last-Modified: Tue, 15 Dec 2026 09:00:00 GMT"
                                      : "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT");
         return r;
       },
       End::kNextFile},
      // Every GET brings yet another version: one fresh start, then a clear end.
      {"a new version with every GET",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.gets_before % 2 ? s.files.next : s.files.data,
                                                 s.request);
         r.header_lines.push_back(Validators("v" + std::to_string(s.gets_before)));
         return r;
       },
       End::kFails, REMOTE_FILE_CHANGED},
      // HEAD announces the size; every GET is a 200 without a length that
      // ends 1000 bytes early, as if complete.
      {"every GET ends short without a length",
       [](const Served& s) {
         Reply r = NoRanges(s.files.data);
         r.header_lines.clear();
         if (s.head()) return r;
         r.add_content_length = false;
         r.close = true;
         r.body.resize(kSize - 1000);
         return r;
       },
       End::kFails, SLICE_DOWNLOAD_FAILED, false, 3, 8},
      // Each try moves its slice forward, so it is never given up.
      {"every connection dropped after 100 kB",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         if (!s.head()) r.close_after = 100000;
         return r;
       },
       End::kRightFile, SUCCESSED, false, 2},
      // At most two replies at a time, 3 MB/s each; the engine runs three.
      {"503 beyond two connections",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         r.rate = 3000000;
         return r;
       },
       End::kRightFile, SUCCESSED, false, 3, 0, -1, 2, Reply{.status = 503, .body = "busy"}},
      {"429 with Retry-After beyond two connections",
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
         r.rate = 3000000;
         return r;
       },
       End::kRightFile, SUCCESSED, false, 3, 0, -1, 2,
       Reply{.status = 429, .header_lines = {"Retry-After: 1"}, .body = "slow down"}},
      {"503 to every GET",
       [](const Served& s) {
         if (s.head()) return ProgrammableServer::FileReply(s.files.data, s.request);
         return Reply{.status = 503, .header_lines = {"Retry-After: 0"}, .body = "busy"};
       },
       End::kFails, SLICE_DOWNLOAD_FAILED, false, 3, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reports reports;
    const Result result = Run(row, reports);
    if (result == SUCCESSED) {
      const std::string saved = ReadFile(Target());
      EXPECT_TRUE(saved == files_.data || saved == files_.next || saved == files_.rebuilt)
          << "a mix was saved";
    }
    switch (row.end) {
      case End::kRightFile:
      case End::kNextFile:
        EXPECT_EQ(result, SUCCESSED) << reports.log();
        EXPECT_TRUE(ReadFile(Target()) == (row.end == End::kRightFile ? files_.data : files_.next));
        EXPECT_FALSE(FileExists(Target() + ".quern"));
        EXPECT_FALSE(FileExists(Target() + ".efdindex"));
        break;
      case End::kFails:
        EXPECT_EQ(result, row.failure) << reports.log();
        EXPECT_FALSE(FileExists(Target()));
        break;
    }
    EXPECT_EQ(reports.results(), std::vector<Result>{result});
    if (row.max_gets > 0) {
      int gets = 0;
      for (const Request& r : server_->Requests()) gets += r.method == "GET";
      EXPECT_LE(gets, row.max_gets);
    }
    server_.reset();
    Clean();
  }
}

// Every request asks for the identity encoding, the probe's too.
TEST_F(RuleBreakersTest, EveryRequestAsksForTheIdentityEncoding) {
  Reports reports;
  const Row row{
      "plain",
      [](const Served& s) { return ProgrammableServer::FileReply(s.files.data, s.request); },
      End::kRightFile};
  ASSERT_EQ(Run(row, reports), SUCCESSED) << reports.log();
  const auto requests = server_->Requests();
  ASSERT_GE(requests.size(), 2u);
  for (const Request& r : requests) {
    EXPECT_EQ(r.Header("Accept-Encoding"), "identity") << r.method << " " << r.Header("Range");
  }
}

// One address whose 302 alternates between two mirrors, each with an ETag
// of its own that honours If-Range: every slice goes where the probe's
// redirect chain ended, so no reply is of the other mirror and none is the
// whole file answering a range.
Reply AlternatingMirrors(const Served& s, std::atomic<int>& redirects, uint64_t rate) {
  const std::string& target = s.request.target;
  if (target == "/f.bin") {
    const int n = redirects.fetch_add(1);
    return Reply{.status = 302,
                 .header_lines = {std::string("Location: /m") + (n % 2 ? "2" : "1") + "/f.bin"}};
  }
  const std::string etag = "\"" + target.substr(1, 2) + "\"";
  Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
  const std::string if_range = s.request.Header("If-Range");
  if (!if_range.empty() && if_range != etag) {
    r = ProgrammableServer::FileReply(s.files.data, s.request, false);
  }
  r.header_lines.push_back("ETag: " + etag);
  r.rate = rate;
  return r;
}

TEST_F(RuleBreakersTest, SlicesGoWhereTheProbesRedirectEnded) {
  auto redirects = std::make_shared<std::atomic<int>>(0);
  const Row row{"mirrors",
                [redirects](const Served& s) { return AlternatingMirrors(s, *redirects, 0); },
                End::kRightFile};
  Reports reports;
  ASSERT_EQ(Run(row, reports), SUCCESSED) << reports.log();
  EXPECT_TRUE(ReadFile(Target()) == files_.data);
  std::string mirror;
  int ranged = 0;
  for (const Request& r : server_->Requests()) {
    if (r.method != "GET") continue;
    EXPECT_NE(r.target, "/f.bin") << "a slice went through a redirect of its own";
    if (mirror.empty()) mirror = r.target;
    EXPECT_EQ(r.target, mirror);
    ranged += !r.Header("Range").empty();
  }
  EXPECT_GE(ranged, 3) << "the download fell back to one stream";
  EXPECT_EQ(reports.log().find("as one stream"), std::string::npos);
}

// An interrupted download behind alternating mirrors resumes at the mirror
// it was fetched from, though the URL now leads to the other one.
TEST_F(RuleBreakersTest, AResumeAsksTheMirrorItCameFrom) {
  auto redirects = std::make_shared<std::atomic<int>>(0);
  server_ = std::make_unique<ProgrammableServer>(Tls::kOn, [this, redirects](const Request& r) {
    return AlternatingMirrors(Served{files_, r, 0, RangeStart(r)}, *redirects, kSlice);
  });
  ASSERT_TRUE(server_->Start());
  Reports first;
  {
    Quern quern;
    EXPECT_EQ(quern.SetThreadNum(2), SUCCESSED);
    EXPECT_EQ(quern.SetIndexUpdateInterval(100), SUCCESSED);
    quern.SetVerboseFunctor(first.OnLog());
    auto future = quern.Start(server_->Url("/f.bin"), Target(), first.OnResult(),
                              first.OnProgress(), nullptr);
    EXPECT_TRUE(engine_test::WaitFor([&] { return first.LastDownloaded() > kSlice; }));
    quern.Stop();
    ASSERT_EQ(WaitResult(future), CANCELED) << first.log();
  }
  ASSERT_TRUE(FileExists(Target() + ".efdindex"));
  Reports second;
  Quern quern;
  quern.SetVerboseFunctor(second.OnLog());
  ASSERT_EQ(WaitResult(
                quern.Start(server_->Url("/f.bin"), Target(), second.OnResult(), nullptr, nullptr)),
            SUCCESSED)
      << second.log();
  EXPECT_NE(second.log().find("Load exist slice success"), std::string::npos) << second.log();
  EXPECT_TRUE(ReadFile(Target()) == files_.data);
}

// A signed address that expires mid-way (403): the URL is probed once more
// and the download goes on at the new address, the same file.
TEST_F(RuleBreakersTest, AnExpiredRedirectTargetIsProbedAgainOnce) {
  auto redirects = std::make_shared<std::atomic<int>>(0);
  auto first_gets = std::make_shared<std::atomic<int>>(0);
  const Row row{"expiring",
                [redirects, first_gets](const Served& s) {
                  const std::string& target = s.request.target;
                  if (target == "/f.bin") {
                    const int n = redirects->fetch_add(1);
                    return Reply{.status = 302,
                                 .header_lines = {"Location: /signed?t=" + std::to_string(n + 1)}};
                  }
                  if (target == "/signed?t=1" && !s.head() && first_gets->fetch_add(1) >= 2) {
                    return Reply{.status = 403, .body = "expired"};
                  }
                  Reply r = ProgrammableServer::FileReply(s.files.data, s.request);
                  r.header_lines.push_back(Validators("same"));
                  r.rate =
                      4 * kSlice;  // the first two slices are still running when the third asks
                  return r;
                },
                End::kRightFile};
  Reports reports;
  ASSERT_EQ(Run(row, reports), SUCCESSED) << reports.log();
  EXPECT_TRUE(ReadFile(Target()) == files_.data);
  EXPECT_EQ(*redirects, 2) << "the URL is probed again exactly once";
  EXPECT_EQ(reports.log().find("starting afresh"), std::string::npos);
}

std::vector<std::string> FolderNames(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Names near the 255-byte limit: the side files are named within it, an
// interrupted run leaves an index, and the next run resumes and finishes
// under the very name asked for.
TEST_F(RuleBreakersTest, LongNamesKeepTheirSideFilesWithinTheLimit) {
  server_ = std::make_unique<ProgrammableServer>(Tls::kOn, [this](const Request& r) {
    Reply reply = ProgrammableServer::FileReply(files_.data, r);
    reply.rate = kSlice;
    return reply;
  });
  ASSERT_TRUE(server_->Start());
  for (const size_t length : {242u, 247u, 249u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string folder = temp_.Join("n" + std::to_string(length));
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // Two-byte characters around the cut, so a shortened name stays UTF-8.
    std::string name;
    while (name.size() + 2 <= length - 4) name += "\xc3\xa9";
    name += std::string(length - 4 - name.size(), 'n') + ".bin";
    ASSERT_EQ(name.size(), length);
    const std::string target = folder + "/" + name;

    Reports first;
    {
      Quern quern;
      EXPECT_EQ(quern.SetThreadNum(2), SUCCESSED);
      EXPECT_EQ(quern.SetIndexUpdateInterval(100), SUCCESSED);
      quern.SetVerboseFunctor(first.OnLog());
      auto future = quern.Start(server_->Url("/f.bin"), target, first.OnResult(),
                                first.OnProgress(), nullptr);
      EXPECT_TRUE(engine_test::WaitFor([&] { return first.LastDownloaded() > kSlice / 2; }));
      quern.Stop();
      EXPECT_EQ(WaitResult(future), CANCELED) << first.log();
    }
    const std::vector<std::string> kept = FolderNames(folder);
    ASSERT_EQ(kept.size(), 2u) << first.log();
    for (const std::string& side : kept) EXPECT_LE(side.size(), 255u);
    EXPECT_TRUE(EndsWith(kept[0], ".efdindex") && EndsWith(kept[1], ".quern"))
        << kept[0] << " " << kept[1];

    Reports second;
    Quern quern;
    quern.SetVerboseFunctor(second.OnLog());
    EXPECT_EQ(WaitResult(
                  quern.Start(server_->Url("/f.bin"), target, second.OnResult(), nullptr, nullptr)),
              SUCCESSED)
        << second.log();
    EXPECT_NE(second.log().find("Load exist slice success"), std::string::npos) << second.log();
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{name});
    EXPECT_TRUE(ReadFile(target) == files_.data);
  }
}

// A limit whose share per connection is below the low-speed threshold: the
// run neither fails as if the server stalled nor goes faster than the limit
// (the bytes over the time can exceed it by one bucket and one receive).
TEST_F(RuleBreakersTest, ASpeedLimitIsSharedAndNeverTripsTheLowSpeedCheck) {
  constexpr int64_t kSmall = 40000;
  constexpr int32_t kLimit = 4000;
  const std::string data = test_support::RandomBytes(kSmall, 64);
  server_ = std::make_unique<ProgrammableServer>(
      Tls::kOn, [&data](const Request& r) { return ProgrammableServer::FileReply(data, r); });
  ASSERT_TRUE(server_->Start());
  Reports reports;
  Quern quern;
  EXPECT_EQ(quern.SetThreadNum(4), SUCCESSED);
  EXPECT_EQ(quern.SetSlicePolicy(2, 4), SUCCESSED);
  EXPECT_EQ(quern.SetLowSpeedLimit(1024, 2), SUCCESSED);
  EXPECT_EQ(quern.SetMaxDownloadSpeed(kLimit), SUCCESSED);
  quern.SetVerboseFunctor(reports.OnLog());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitResult(quern.Start(server_->Url("/f.bin"), Target(), reports.OnResult(), nullptr,
                                   nullptr)),
            SUCCESSED)
      << reports.log();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(ReadFile(Target()) == data);
  // At most kLimit / 10 + 1024 bytes ahead of the limit at any moment.
  EXPECT_GE(seconds, 0.9 * (kSmall - kLimit / 10 - 1024) / kLimit);
}

}  // namespace
