// The engine against servers that misbehave in one way each, one table row
// per fault: every row ends byte-identical or in a clear failure, and a
// failure never leaves a target file, foreign bytes or an unreadable index.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/index_file.h"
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

// What a handler sees: the file, the request, and whether this range start
// is asked for the first time (so a fault can happen once).
struct Served {
  const std::string& data;
  const Request& request;
  bool first_time;
  int64_t start;
};

using Fault = std::function<Reply(const Served&)>;

// The middle slice's GETs get `fault` (the first one only, when `once`);
// everything else is served correctly.
Fault MiddleSlice(bool once, std::function<void(const Served&, Reply*)> fault) {
  return [once, fault](const Served& s) {
    Reply reply = ProgrammableServer::FileReply(s.data, s.request);
    if (s.start == kSlice && (s.first_time || !once)) fault(s, &reply);
    return reply;
  };
}

Reply Redirect(const std::string& location) {
  Reply reply;
  reply.status = 302;
  reply.header_lines = {"Location: " + location};
  return reply;
}

// "/f.bin" redirects with a 145-byte page; "/final" is the file without a
// length, ended by closing the connection.
Reply RedirectThenUnsized(const Served& s) {
  if (s.request.target != "/final") {
    Reply reply = Redirect("/final");
    reply.body = std::string(145, 'r');
    return reply;
  }
  Reply reply;
  reply.add_content_length = false;
  reply.close = true;
  if (s.request.method != "HEAD") reply.body = s.data;
  return reply;
}

enum class Outcome { kIdentical, kFails };

struct Case {
  const char* name;
  Tls tls;
  Fault fault;            // every GET; HEAD goes to `probe` when set, else is served correctly
  Fault probe = nullptr;  // the probe's HEAD
  Outcome outcome;
  Result failure = SUCCESSED;  // the expected result when the row fails
};

class FaultMatrixTest : public test_support::TempDirTest {
 protected:
  Result Run(const Case& c, Reports& reports) {
    auto seen = std::make_shared<std::pair<std::mutex, std::set<int64_t>>>();
    const std::string* data = &data_;
    server_ = std::make_unique<ProgrammableServer>(c.tls, [c, seen, data](const Request& r) {
      const int64_t start = RangeStart(r);
      bool first;
      {
        std::lock_guard<std::mutex> lock(seen->first);
        first = r.method != "GET" || seen->second.insert(start).second;
      }
      const Served s{*data, r, first, start};
      if (r.method == "HEAD") return c.probe ? c.probe(s) : ProgrammableServer::FileReply(*data, r);
      return c.fault(s);
    });
    if (!server_->Start()) return UNKNOWN_ERROR;
    Quern quern;
    EXPECT_EQ(quern.SetThreadNum(3), SUCCESSED);
    EXPECT_EQ(quern.SetSlicePolicy(2, 3), SUCCESSED);
    // A peer that sends nothing for two seconds is given up; loopback is far faster.
    EXPECT_EQ(quern.SetLowSpeedLimit(1024, 2), SUCCESSED);
    EXPECT_EQ(quern.SetNetworkConnTimeout(10000), SUCCESSED);
    quern.SetVerboseFunctor(reports.OnLog());
    return WaitResult(
        quern.Start(server_->Url("/f.bin"), Target(), reports.OnResult(), nullptr, nullptr));
  }

  // What a failed run may leave: no target, a temporary file holding only
  // zeros or the right bytes, an index that reads back and tiles the file.
  void ExpectCleanFailure() const {
    EXPECT_FALSE(FileExists(Target()));
    if (FileExists(Target() + ".quern")) {
      const std::string partial = ReadFile(Target() + ".quern");
      EXPECT_LE(partial.size(), data_.size());
      for (size_t i = 0; i < partial.size(); ++i) {
        if (partial[i] != 0 && partial[i] != data_[i]) {
          ADD_FAILURE() << "foreign byte at " << i;
          break;
        }
      }
    }
    if (FileExists(Target() + ".efdindex")) {
      IndexRecord record;
      ASSERT_EQ(IndexFile::Read(Target() + ".efdindex", &record, nullptr), SUCCESSED);
      EXPECT_TRUE(IndexFile::SlicesCoverFile(record.slices, record.file_size));
    }
  }

  std::string Target() const { return temp_.Join("f.bin"); }
  void Clean() const {
    for (const char* suffix : {"", ".quern", ".efdindex"}) {
      std::remove((Target() + suffix).c_str());
    }
  }

  const std::string data_ = test_support::RandomBytes(kSize, 41);
  std::unique_ptr<ProgrammableServer> server_;
};

TEST_F(FaultMatrixTest, EveryFaultEndsIdenticalOrInAClearFailure) {
  const Case cases[] = {
      {"connection dropped mid-slice, every time", Tls::kOn,
       MiddleSlice(false, [](const Served&, Reply* r) { r->close_after = 300000; }), nullptr,
       Outcome::kIdentical},
      {"500 on one range, once", Tls::kOn,
       MiddleSlice(true,
                   [](const Served&, Reply* r) {
                     *r = Reply{};
                     r->status = 500;
                     r->body = "<html>Internal Server Error</html>";
                   }),
       nullptr, Outcome::kIdentical},
      {"200 with the whole body to a range, once", Tls::kOn,
       MiddleSlice(true,
                   [](const Served& s, Reply* r) {
                     *r = ProgrammableServer::FileReply(s.data, s.request, false);
                   }),
       nullptr, Outcome::kIdentical},
      {"206 a quarter of the slice long, every time", Tls::kOn,
       MiddleSlice(false,
                   [](const Served& s, Reply* r) {
                     const int64_t last = std::min(s.start + kSlice / 4, 2 * kSlice) - 1;
                     r->header_lines = {"Content-Range: bytes " + std::to_string(s.start) + "-" +
                                        std::to_string(last) + "/" + std::to_string(kSize)};
                     r->body = s.data.substr(s.start, last - s.start + 1);
                   }),
       nullptr, Outcome::kIdentical},
      {"Content-Range starting elsewhere, every time", Tls::kOn,
       MiddleSlice(false,
                   [](const Served& s, Reply* r) {
                     r->header_lines = {"Content-Range: bytes 0-" + std::to_string(kSlice - 1) +
                                        "/" + std::to_string(kSize)};
                     r->body = s.data.substr(0, kSlice);
                   }),
       nullptr, Outcome::kFails, SLICE_DOWNLOAD_FAILED},
      {"Content-Length longer than the body, once", Tls::kOn,
       MiddleSlice(true,
                   [](const Served&, Reply* r) {
                     r->header_lines.push_back("Content-Length: " +
                                               std::to_string(r->body.size() + 5000));
                     r->close = true;
                   }),
       nullptr, Outcome::kIdentical},
      // The whole range arrives before the connection ends short of the claim.
      {"Content-Length longer than the body, every time", Tls::kOn,
       MiddleSlice(false,
                   [](const Served&, Reply* r) {
                     r->header_lines.push_back("Content-Length: " +
                                               std::to_string(r->body.size() + 5000));
                     r->close = true;
                   }),
       nullptr, Outcome::kIdentical},
      {"Content-Length shorter than the body, once", Tls::kOn,
       MiddleSlice(true,
                   [](const Served&, Reply* r) {
                     r->header_lines.push_back("Content-Length: " +
                                               std::to_string(r->body.size() - 5000));
                   }),
       nullptr, Outcome::kIdentical},
      // nginx's and haproxy's redirects carry a length of their own; the
      // target (a CGI, say) sends none and ends by closing.
      {"redirect with a length to a reply without one", Tls::kOn,
       [](const Served& s) { return RedirectThenUnsized(s); },
       [](const Served& s) { return RedirectThenUnsized(s); }, Outcome::kIdentical},
      {"HEAD refused with 405", Tls::kOn,
       [](const Served& s) { return ProgrammableServer::FileReply(s.data, s.request); },
       [](const Served&) { return Reply{.status = 405, .body = "no HEAD here"}; },
       Outcome::kIdentical},
      {"HEAD claims length 0", Tls::kOn,
       [](const Served& s) { return ProgrammableServer::FileReply(s.data, s.request); },
       [](const Served&) { return Reply{.header_lines = {"Content-Length: 0"}}; },
       Outcome::kIdentical},
      // The ranges name the real total: the attempt starts afresh, probing
      // by GET, and gets the whole file (the HEAD's view was stale).
      {"probe's Content-Length shorter than the file", Tls::kOn,
       [](const Served& s) { return ProgrammableServer::FileReply(s.data, s.request); },
       [](const Served& s) {
         Reply r = ProgrammableServer::FileReply(s.data, s.request);
         r.header_lines.push_back("Content-Length: " + std::to_string(kSize - 5000));
         r.body.clear();
         return r;
       },
       Outcome::kIdentical},
      {"peer stalls mid-slice once, low-speed limit on", Tls::kOn,
       MiddleSlice(true, [](const Served&, Reply* r) { r->stall_after = 200000; }), nullptr,
       Outcome::kIdentical},
      // Each attempt brings 200000 more bytes, so the slice gets there.
      {"peer stalls mid-slice every time, low-speed limit on", Tls::kOn,
       MiddleSlice(false, [](const Served&, Reply* r) { r->stall_after = 200000; }), nullptr,
       Outcome::kIdentical},
      {"peer stalls before the first byte every time, low-speed limit on", Tls::kOn,
       MiddleSlice(false, [](const Served&, Reply* r) { r->stall_after = 0; }), nullptr,
       Outcome::kFails, SLICE_DOWNLOAD_FAILED},
      {"redirect loop on the probe", Tls::kOn,
       [](const Served& s) { return ProgrammableServer::FileReply(s.data, s.request); },
       [](const Served& s) { return Redirect(s.request.target); }, Outcome::kFails,
       FETCH_FILE_INFO_FAILED},
      {"redirect loop on the slices", Tls::kOn,
       [](const Served& s) { return Redirect(s.request.target); }, nullptr, Outcome::kFails,
       SLICE_DOWNLOAD_FAILED},
      {"untrusted certificate", Tls::kUntrusted,
       [](const Served& s) { return ProgrammableServer::FileReply(s.data, s.request); }, nullptr,
       Outcome::kFails, FETCH_FILE_INFO_FAILED},
      {"certificate for another host name", Tls::kWrongHost,
       [](const Served& s) { return ProgrammableServer::FileReply(s.data, s.request); }, nullptr,
       Outcome::kFails, FETCH_FILE_INFO_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reports reports;
    const Result result = Run(c, reports);
    if (result == SUCCESSED) {
      // Whatever the row expected, a success must be the right file.
      EXPECT_TRUE(ReadFile(Target()) == data_);
    }
    if (c.outcome == Outcome::kIdentical) {
      EXPECT_EQ(result, SUCCESSED) << reports.log();
      EXPECT_FALSE(FileExists(Target() + ".quern"));
      EXPECT_FALSE(FileExists(Target() + ".efdindex"));
    } else {
      EXPECT_EQ(result, c.failure) << reports.log();
      ExpectCleanFailure();
    }
    EXPECT_EQ(reports.results(), std::vector<Result>{result});
    server_.reset();
    Clean();
  }
}

}  // namespace
