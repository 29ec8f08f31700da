/*
 * Runs an EntryHandler against local servers and checks what its probe learns about a remote file
 * before a download: size, range support, digest, validators and where redirects end. A test first
 * edits the shared options, which the handler reads through a pointer, then starts a server and
 * calls the probe. It judges the outcome by the filled FileInfo, the requests the server recorded
 * and the captured log lines. The plain fetch makes one attempt and returns a bool, while the form
 * with retries adds further attempts, a ranged GET as a fallback, cancellation and a result code.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/entry_handler.h"
#include "engine/file_info.h"
#include "engine/options.h"
#include "tests/support/nginx_server.h"
#include "tests/support/programmable_server.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quern;
using test_support::NginxServer;
using test_support::ProgrammableServer;
using Reply = ProgrammableServer::Reply;
using Request = ProgrammableServer::Request;
using Tls = ProgrammableServer::Tls;

// A probing EntryHandler with its options and a copy of every log line.
class ProbeTest : public test_support::TempDirTest {
 protected:
  // The handler gets the address of options_, not a snapshot, so a test can change a field between
  // two probes without calling SetOptions again.
  ProbeTest() {
    options_.verbose_functor = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(line);
    };
    handler_->SetOptions(&options_);
  }

  // Returns a copy made under the lock, so callers can walk it without holding mutex_. That mutex
  // is not recursive: calling this with it held would deadlock.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  int CountLines(const std::string& prefix) {
    int n = 0;
    // rfind with position 0 can match only at the start of the line, which makes this a prefix
    // test. Prefixes that end in "(" keep code 7 from also counting a code such as 78.
    for (const std::string& line : Log()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  // Serves the handler's replies over TLS; the server lives as long as the test.
  ProgrammableServer& Serve(ProgrammableServer::Handler handler, Tls tls = Tls::kOn) {
    // A second call in one test replaces the server: the recorded requests start empty again, and
    // references or URLs taken from the earlier one must no longer be used.
    server_ = std::make_unique<ProgrammableServer>(tls, std::move(handler));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a reference.
    EXPECT_TRUE(server_->Start());
    return *server_;
  }
  ProgrammableServer& ServeHeaders(std::vector<std::string> lines, int status = 200) {
    return Serve([lines, status](const Request&) {
      Reply reply;
      reply.status = status;
      reply.header_lines = lines;
      // Without this the server would add a length of its own, and a test could not show the probe
      // a reply that has none.
      reply.add_content_length = false;
      return reply;
    });
  }

  // Declared before handler_, which points to it, so it is destroyed after the fixture's handle on
  // the handler.
  Options options_;
  std::shared_ptr<EntryHandler> handler_ = std::make_shared<EntryHandler>();
  std::unique_ptr<ProgrammableServer> server_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// Repeats the basic probes against a real nginx that serves one file of 100000 random bytes. The
// ASSERTs in SetUp matter: when one fails, gtest skips the test body, so no test runs without its
// server.
class NginxProbeTest : public ProbeTest {
 protected:
  void SetUp() override {
    data_ = test_support::RandomBytes(100000, 11);
    std::filesystem::create_directories(temp_.Join("www"));
    ASSERT_TRUE(test_support::WriteFile(temp_.Join("www/pkg.bin"), data_));
    NginxServer::Options o;
    o.root = temp_.Join("www");
    o.extra_server_conf = "    location = /old { return 302 /pkg.bin; }\n";
    nginx_ = std::make_unique<NginxServer>(o);
    ASSERT_TRUE(nginx_->Start());
  }
  std::string data_;
  std::unique_ptr<NginxServer> nginx_;
};

TEST_F(NginxProbeTest, HeadRequestLearnsSizeAndRanges) {
  FileInfo info;
  ASSERT_TRUE(handler_->FetchFileInfo(nginx_->HttpsUrl("/pkg.bin"), &info));
  EXPECT_EQ(info.file_size, 100000);
  EXPECT_TRUE(info.accept_ranges);
  EXPECT_EQ(info.content_md5, "");
  EXPECT_EQ(info.redirect_url, "");
  EXPECT_EQ(nginx_->BytesSent(), 0u);  // headers only
  EXPECT_TRUE(Log().empty());
}

TEST_F(NginxProbeTest, GetFormReceivesAndDropsTheWholeBody) {
  // Turns the probe into a plain GET without a range, so the server sends the whole file; the byte
  // count below shows that the transfer was not cut short once the headers were in.
  options_.fetch_file_info_use_head = false;
  FileInfo info;
  ASSERT_TRUE(handler_->FetchFileInfo(nginx_->HttpUrl("/pkg.bin"), &info));
  EXPECT_EQ(info.file_size, 100000);
  EXPECT_EQ(nginx_->BytesSent(), 100000u);
}

TEST_F(NginxProbeTest, FollowsARedirect) {
  FileInfo info;
  ASSERT_TRUE(handler_->FetchFileInfo(nginx_->HttpsUrl("/old"), &info));
  EXPECT_EQ(info.file_size, 100000);
  // Where the chain ended: the slices go there.
  EXPECT_EQ(info.redirect_url, nginx_->HttpsUrl("/pkg.bin"));
  // One request for /old and one for its target.
  EXPECT_EQ(nginx_->RequestCount(), 2);
}

TEST_F(NginxProbeTest, MissingFileFailsWithItsStatus) {
  FileInfo info;
  EXPECT_FALSE(handler_->FetchFileInfo(nginx_->HttpsUrl("/none.bin"), &info));
  // Comparing the whole log also proves that there was a single attempt: this call does not retry
  // by itself.
  EXPECT_EQ(Log(), std::vector<std::string>{"[quern] HTTP response code error, code: 404.\n"});
}

TEST_F(ProbeTest, HeaderLinesWithAndWithoutTheBlank) {
  ServeHeaders({"Content-Length: 1048576", "Content-MD5: abcDEF=="});
  FileInfo info;
  ASSERT_TRUE(handler_->FetchFileInfo(server_->Url("/f"), &info));
  EXPECT_EQ(info.file_size, 1048576);
  EXPECT_EQ(info.content_md5, "abcDEF==");

  // HTTP allows no blank after the colon, and servers send such lines.
  ServeHeaders({"content-length:1048576"});
  // A fresh FileInfo, so the equal size from the first server cannot pass for this one's.
  FileInfo bare;
  ASSERT_TRUE(handler_->FetchFileInfo(server_->Url("/f"), &bare));
  EXPECT_EQ(bare.file_size, 1048576);
}

TEST_F(ProbeTest, AcceptRangesNoneInAnyLetterCase) {
  struct Case {
    std::vector<std::string> lines;
    bool ranges;
  };
  // Only an explicit "none" turns ranges off. The last row sends no such header at all, and ranges
  // are then still assumed.
  const Case cases[] = {{{"Accept-Ranges: none"}, false},
                        {{"accept-ranges: NONE"}, false},
                        {{"ACCEPT-RANGES: NoNe"}, false},
                        {{"Accept-Ranges: bytes"}, true},
                        {{}, true}};
  for (const Case& c : cases) {
    ServeHeaders(c.lines);
    FileInfo info;
    ASSERT_TRUE(handler_->FetchFileInfo(server_->Url("/f"), &info));
    EXPECT_EQ(info.accept_ranges, c.ranges) << (c.lines.empty() ? "none" : c.lines[0]);
  }
}

// A redirect's own headers (nginx's 302 carries a length) say nothing about
// the file: taking them would save the redirect page as the whole file.
TEST_F(ProbeTest, OnlyTheFinalReplyOfARedirectChainCounts) {
  // The redirect carries a length of 0 and a digest, so a leak would show as size 0 or "first".
  // With a final length the size is 5000, without one it stays -1, meaning unknown.
  for (bool final_has_length : {true, false}) {
    Serve([final_has_length](const Request& request) {
      Reply reply;
      if (request.target == "/start") {
        reply.status = 302;
        reply.header_lines = {"Location: /final", "Content-MD5: first"};
        return reply;  // Content-Length: 0 is added
      }
      reply.header_lines = {"Accept-Ranges: bytes"};
      if (final_has_length) reply.header_lines.push_back("Content-Length: 5000");
      reply.add_content_length = false;
      return reply;
    });
    FileInfo info;
    ASSERT_TRUE(handler_->FetchFileInfo(server_->Url("/start"), &info));
    EXPECT_EQ(info.file_size, final_has_length ? 5000 : -1);
    EXPECT_EQ(info.content_md5, "");
    EXPECT_EQ(server_->Requests().size(), 2u);
  }
}

TEST_F(ProbeTest, OnlyStatus200And350Pass) {
  // A 206 fails here although it is a success in HTTP; it counts only as the answer to the ranged
  // GET that the form with retries may send.
  const std::pair<int, bool> cases[] = {
      {200, true}, {350, true}, {206, false}, {404, false}, {500, false}};
  for (const auto& [status, passes] : cases) {
    // The init-capture is needed because C++17 does not let a lambda capture a structured binding
    // by name.
    Serve([status = status](const Request&) {
      Reply reply;
      reply.status = status;
      reply.reason = "Status";
      return reply;
    });
    // The rows share one fixture, and the check below compares the whole log, so an earlier row's
    // error line would fail it.
    log_.clear();
    FileInfo info;
    EXPECT_EQ(handler_->FetchFileInfo(server_->Url("/f"), &info), passes) << status;
    if (passes) {
      EXPECT_TRUE(Log().empty());
    } else {
      EXPECT_EQ(Log(), std::vector<std::string>{"[quern] HTTP response code error, code: " +
                                                std::to_string(status) + ".\n"});
    }
  }
}

TEST_F(ProbeTest, SendsTheRequestHeadersInKeyOrderAndTheMethodOfTheOption) {
  // Listed against key order, so headers sent in the order given here would fail the check further
  // down.
  options_.request_headers = {{"X-Zeta", "last"}, {"X-Alpha", "first"}};
  ServeHeaders({"Content-Length: 3"});
  FileInfo info;
  ASSERT_TRUE(handler_->FetchFileInfo(server_->Url("/f"), &info));
  options_.fetch_file_info_use_head = false;
  options_.request_headers.clear();
  Serve([](const Request&) { return Reply{.body = "abc"}; });
  ASSERT_TRUE(handler_->FetchFileInfo(server_->Url("/f"), &info));
  EXPECT_EQ(info.file_size, 3);

  // The first server saw the headers; find their order there.
  ServeHeaders({});
  options_.request_headers = {{"X-Zeta", "last"}, {"X-Alpha", "first"}};
  options_.fetch_file_info_use_head = true;
  ASSERT_TRUE(handler_->FetchFileInfo(server_->Url("/g"), &info));
  const std::vector<Request> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  // -1 stands for not found. A missing X-Alpha fails the first check below; a missing X-Zeta fails
  // the second, since -1 is not greater than any index found.
  int alpha = -1, zeta = -1;
  for (size_t i = 0; i < requests[0].headers.size(); ++i) {
    if (requests[0].headers[i] == std::make_pair(std::string("X-Alpha"), std::string("first"))) {
      alpha = static_cast<int>(i);
    }
    if (requests[0].headers[i] == std::make_pair(std::string("X-Zeta"), std::string("last"))) {
      zeta = static_cast<int>(i);
    }
  }
  EXPECT_GE(alpha, 0);
  EXPECT_GT(zeta, alpha);
  EXPECT_EQ(requests[0].Header("User-Agent"), "");

  options_.user_agent = "quern/9.9";
  ServeHeaders({"Content-Length: 3"});
  ASSERT_TRUE(handler_->FetchFileInfo(server_->Url("/h"), &info));
  EXPECT_EQ(server_->Requests().at(0).Header("User-Agent"), "quern/9.9");
}

TEST_F(ProbeTest, UntrustedServerFailsTheTransfer) {
  Serve([](const Request&) { return Reply{}; }, Tls::kUntrusted);
  FileInfo info;
  EXPECT_FALSE(handler_->FetchFileInfo(server_->Url("/f"), &info));
  // 60 is curl's code for a peer certificate that could not be verified. The handshake ends there,
  // so the server never sees a request.
  EXPECT_EQ(CountLines("[quern] curl_easy_perform failed, CURLcode: 60("), 1);
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ProbeTest, RetriesAreCountedInTheLog) {
  struct Case {
    int retries;
    int attempts;
  };
  // Attempts are one plus the retries, with negative retries counted as none: 3 gives 4, and -3
  // gives 1 just as 0 does.
  for (const Case& c : {Case{1, 2}, Case{0, 1}, Case{-3, 1}, Case{3, 4}}) {
    options_.fetch_file_info_retry_times = c.retries;
    Serve([](const Request&) { return Reply{.status = 404}; });
    log_.clear();
    FileInfo info;
    EXPECT_EQ(handler_->FetchFileInfoWithRetries(server_->Url("/f"), &info),
              FETCH_FILE_INFO_FAILED);
    EXPECT_EQ(CountLines("[quern] HTTP response code error, code: 404."), c.attempts) << c.retries;
    EXPECT_EQ(static_cast<int>(server_->Requests().size()), c.attempts);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log().back(), "[quern] Fetch file size failed.\n");
  }
}

TEST_F(ProbeTest, UnreachableHostIsTriedTwiceByDefault) {
  // A port that was just free: nothing listens there.
  Serve([](const Request&) { return Reply{}; }, Tls::kOff);
  // Taken while the server still exists; after the reset there is no object left to ask.
  const std::string url = server_->Url("/f");
  server_->Stop();
  server_.reset();
  FileInfo info;
  EXPECT_EQ(handler_->FetchFileInfoWithRetries(url, &info), FETCH_FILE_INFO_FAILED);
  // 7 is curl's code for a failed connect. Two of them mean that the default options allow one
  // retry.
  EXPECT_EQ(CountLines("[quern] curl_easy_perform failed, CURLcode: 7("), 2);
  // The way to the server, the two failures, the end.
  EXPECT_EQ(CountLines("[quern] Proxy for http://127.0.0.1:"), 1);
  EXPECT_EQ(Log().size(), 4u);
}

TEST_F(ProbeTest, LaterAttemptSucceedsAfterAFailedOne) {
  int calls = 0;
  std::mutex calls_mutex;
  Serve([&](const Request&) {
    std::lock_guard<std::mutex> lock(calls_mutex);
    Reply reply;
    // The increment comes first, so the first request sees 1 and gets the 503, and later ones get
    // 200.
    reply.status = ++calls == 1 ? 503 : 200;
    reply.header_lines = {"Content-Length: 77"};
    return reply;
  });
  FileInfo info;
  EXPECT_EQ(handler_->FetchFileInfoWithRetries(server_->Url("/f"), &info), SUCCESSED);
  EXPECT_EQ(info.file_size, 77);
  EXPECT_EQ(CountLines("[quern] Fetch file size failed."), 0);
}

TEST_F(ProbeTest, ConnectTimeoutCoversTheTlsHandshake) {
  ProgrammableServer& server = Serve([](const Request&) { return Reply{}; });
  // The server accepts the connection but never answers, so the TLS handshake cannot finish. Code
  // 28 below is curl's timeout, which shows that the connect limit was still running after TCP had
  // connected.
  server.SetSilent(true);
  options_.network_conn_timeout = 300;
  FileInfo info;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(handler_->FetchFileInfo(server.Url("/f"), &info));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(CountLines("[quern] curl_easy_perform failed, CURLcode: 28("), 1);
}

// When HEAD is refused, or claims an empty file, the probe asks for the
// first byte with a GET and believes what that reply says.
TEST_F(ProbeTest, RangeGetStandsInForARefusedOrEmptyHead) {
  const std::string data = test_support::RandomBytes(5000, 3);
  struct Case {
    const char* what;
    int head_status;
    std::string head_length;  // the HEAD's Content-Length line
    bool honour_range;
    bool empty_file;
    int64_t size;
    bool ranges;
    bool proven;
  };
  // A 206 gives the size as the total in its Content-Range: "bytes 0-0/5000" means 5000, not the
  // one byte received. Ranges are proven only by such a reply. A 200 to the ranged GET shows they
  // are not honoured, and an empty file has no first byte to prove them with, so they stay assumed
  // but unproven.
  const Case cases[] = {
      {"HEAD 403, GET 206", 403, "Content-Length: 0", true, false, 5000, true, true},
      {"HEAD 405, GET 206", 405, "Content-Length: 0", true, false, 5000, true, true},
      {"HEAD 501, GET 200 without ranges", 501, "Content-Length: 0", false, false, 5000, false,
       false},
      {"HEAD length 0 of a file that is not empty", 200, "Content-Length: 0", true, false, 5000,
       true, true},
      {"HEAD length 0 of an empty file", 200, "Content-Length: 0", true, true, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = c.empty_file ? std::string() : data;
    // The body is captured by value because it belongs to this iteration, while the server lives
    // on until the next Serve.
    Serve([&c, body](const Request& request) {
      if (request.method == "HEAD") {
        Reply reply;
        reply.status = c.head_status;
        reply.header_lines = {c.head_length};
        reply.add_content_length = false;
        return reply;
      }
      return ProgrammableServer::FileReply(body, request, c.honour_range);
    });
    FileInfo info;
    ASSERT_EQ(handler_->FetchFileInfoWithRetries(server_->Url("/f"), &info), SUCCESSED);
    EXPECT_EQ(info.file_size, c.size);
    EXPECT_EQ(info.accept_ranges, c.ranges);
    EXPECT_EQ(info.ranges_proven, c.proven);
    const std::vector<Request> requests = server_->Requests();
    // Exactly two requests: the GET follows the HEAD directly, with no second HEAD between them.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].Header("Range"), "bytes=0-0");
  }
}

TEST_F(ProbeTest, KeepsTheFinalReplysValidatorsAndFailsOnOtherRefusals) {
  ServeHeaders(
      {"Content-Length: 9", "ETag: \"abc\"", "Last-Modified: Tue, 15 Dec 2026 09:00:00 GMT"});
  FileInfo info;
  ASSERT_EQ(handler_->FetchFileInfoWithRetries(server_->Url("/f"), &info), SUCCESSED);
  // The quotes are part of the tag and are kept.
  EXPECT_EQ(info.etag, "\"abc\"");
  EXPECT_EQ(info.last_modified, "Tue, 15 Dec 2026 09:00:00 GMT");

  // A 404 is not a refused HEAD: no GET follows, and the status is kept for the message.
  options_.fetch_file_info_retry_times = 0;
  ServeHeaders({"Content-Length: 0"}, 404);
  EXPECT_EQ(handler_->FetchFileInfoWithRetries(server_->Url("/f"), &info), FETCH_FILE_INFO_FAILED);
  EXPECT_EQ(server_->Requests().size(), 1u);
  EXPECT_EQ(handler_->GetLastError().http_status, 404);
}

// A stop is final for the run: the attempt in flight ends, and neither a
// retry nor a later attempt goes out, so a close never waits on a server.
TEST_F(ProbeTest, StopFromAnotherThreadEndsTheProbeForGood) {
  // Plain HTTP to a silent server: connected, and no answer ever comes, so
  // without the stop the probe would wait for the low-speed limit.
  ProgrammableServer& server = Serve([](const Request&) { return Reply{}; }, Tls::kOff);
  server.SetSilent(true);
  // Cleared first, so that finding it set at the end can only be the work of Stop.
  options_.stop_event.Reset();
  options_.fetch_file_info_retry_times = 5;
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    handler_->Stop();
  });
  FileInfo info;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(handler_->FetchFileInfoWithRetries(server.Url("/f"), &info), CANCELED);
  // No ASSERT may stand between the thread's start and this join: an early return would destroy a
  // joinable thread, which terminates the program.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
  // 42 is curl's code for a transfer aborted by a callback. One such line and one connection, with
  // five retries allowed, show that the stop suppressed them all.
  EXPECT_EQ(CountLines("[quern] curl_easy_perform failed, CURLcode: 42("), 1);
  EXPECT_EQ(CountLines("[quern] Fetch file size failed."), 0);
  EXPECT_TRUE(options_.stop_event.IsSet());
  EXPECT_EQ(handler_->GetState(), 0);
  EXPECT_EQ(server.ConnectionCount(), 1);

  // A stop that lands between attempts is not erased by the next one.
  server.SetSilent(false);
  // The server would answer now, so the result comes from the stop event alone, which stays set
  // until someone resets it.
  EXPECT_EQ(handler_->FetchFileInfoWithRetries(server.Url("/f"), &info), CANCELED);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
