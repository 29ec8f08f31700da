// Whole downloads through the facade against nginx on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "engine/index_file.h"
#include "engine/quern.h"
#include "tests/engine/download_helpers.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quern;
using engine_test::Reports;
using engine_test::SameFile;
using engine_test::WaitFor;
using engine_test::WaitResult;
using engine_test::WriteRandom;
using test_support::FileExists;
using test_support::NginxServer;
using test_support::ReadFile;

// Sanitizers slow every byte the test and the hashers touch; the large case
// keeps its shape with a quarter of the bytes there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kBigSize = 16ull << 20;
#else
// Cut into 10 MiB slices this gives 7 (six full ones and one of 4 MiB); the 16 MiB of a sanitizer
// build gives 2, so both sizes still need more than one slice.
constexpr uint64_t kBigSize = 64ull << 20;
#endif
// Two full 10 MiB slices and a last one of only 12345 bytes, so the cut is uneven under the
// default policy.
constexpr uint64_t kMidSize = (20ull << 20) + 12345;
// Under the default policy this is two slices, 10 MiB and 6 MiB, which the split test counts on.
constexpr uint64_t kSlowSize = 16ull << 20;
// Four connections together get about 4 MiB a second, so slow.bin takes about four seconds: long
// enough to stop or pause it part-way.
constexpr uint64_t kSlowRate = 1 << 20;  // per connection

// md5sum prints the 32 hex digits first and then the file name, so the first 32 characters are the
// digest, in lower case. The path goes into single quotes and must not hold one itself.
std::string Md5Of(const std::string& path) {
  const std::string out = test_support::RunCommand("md5sum '" + path + "'");
  return out.substr(0, 32);
}

// Counts the places where part begins. The search moves on by one character, so overlapping
// matches count too: "aa" is found twice in "aaa".
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The files and the two nginx servers are made once and shared by the tests of the suite. Their
// request and byte counters therefore run on from test to test, and a test must take a reading
// before its run and compare differences, never totals.
class DownloadTest : public test_support::TempDirTest {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because both servers take it as their root. A failed assertion
    // returns from this function and leaves the later pointers null, which the deletes in the
    // tear-down accept.
    www_ = new test_support::TempDir();
    ASSERT_TRUE(WriteRandom(www_->Join("big.bin"), kBigSize));
    ASSERT_TRUE(WriteRandom(www_->Join("mid.bin"), kMidSize));
    ASSERT_TRUE(WriteRandom(www_->Join("small.bin"), 1 << 20));
    ASSERT_TRUE(WriteRandom(www_->Join("slow.bin"), kSlowSize));
    ASSERT_TRUE(test_support::WriteFile(www_->Join("empty.bin"), ""));
    NginxServer::Options fast;
    fast.root = www_->path();
    // A redirect to a file the same server holds, for the test that downloads through /moved.
    fast.extra_server_conf = "    location = /moved { return 302 /mid.bin; }\n";
    fast_ = new NginxServer(fast);
    ASSERT_TRUE(fast_->Start());
    NginxServer::Options slow;
    slow.root = www_->path();
    slow.limit_rate = kSlowRate;
    slow_ = new NginxServer(slow);
    ASSERT_TRUE(slow_->Start());
  }
  static void TearDownTestSuite() {
    // The servers go before the folder they serve from. The pointers are cleared afterwards, so a
    // repeated run of the suite starts from null again.
    delete fast_;
    delete slow_;
    delete www_;
    fast_ = slow_ = nullptr;
    www_ = nullptr;
  }

  std::string Target() const { return temp_.Join("out/pkg.bin"); }
  // True when either the temporary file or the index is still beside the target; a finished run
  // must leave neither.
  bool LeftoversExist() const {
    return FileExists(Target() + ".quern") || FileExists(Target() + ".efdindex");
  }

  // Runs one download to its end, waiting up to 120 seconds; a timeout shows as UNKNOWN_ERROR. The
  // functors hold a pointer to reports, so it must outlive the run. The log functor is set on each
  // call, so that a Quern used twice logs into the reports of the current run. Tests that act in
  // the middle of a transfer call Start themselves, because this blocks.
  Result Download(Quern& quern, const std::string& url, Reports& reports) {
    quern.SetVerboseFunctor(reports.OnLog());
    return WaitResult(
        quern.Start(url, Target(), reports.OnResult(), reports.OnProgress(), reports.OnSpeed()));
  }

  static test_support::TempDir* www_;
  static NginxServer* fast_;
  static NginxServer* slow_;
};

test_support::TempDir* DownloadTest::www_ = nullptr;
NginxServer* DownloadTest::fast_ = nullptr;
NginxServer* DownloadTest::slow_ = nullptr;

TEST_F(DownloadTest, LargeFileArrivesWholeOverFourConnections) {
  Quern quern;
  ASSERT_EQ(quern.SetThreadNum(4), SUCCESSED);
  Reports reports;
  // Read before the run, as earlier tests have already added to the counter.
  const int requests = fast_->RequestCount();
  ASSERT_EQ(Download(quern, fast_->HttpsUrl("/big.bin"), reports), SUCCESSED) << reports.log();
  EXPECT_TRUE(SameFile(Target(), www_->Join("big.bin")));
  EXPECT_FALSE(LeftoversExist());
  // Comparing the whole vector also proves that the result functor ran exactly once.
  EXPECT_EQ(reports.results(), std::vector<Result>{SUCCESSED});
  EXPECT_EQ(quern.GetState(), 0);
  // One probe and one request per 10 MiB slice or piece split off at the
  // end: nothing fetched twice.
  const uint64_t slices = (kBigSize + (10 << 20) - 1) / (10 << 20);
  // Each split adds one request and one such log line. With 64 MiB and two splits the server must
  // see 1 + 7 + 2 = 10 requests.
  const int splits = CountOf(reports.log(), "> split at ");
  EXPECT_EQ(fast_->RequestCount() - requests, static_cast<int>(1 + slices) + splits);
  EXPECT_NE(reports.log().find("[quern] All success!\n"), std::string::npos);
}

TEST_F(DownloadTest, ExpectedMd5DecidesWhetherTheFileIsMovedIntoPlace) {
  const std::string right = Md5Of(www_->Join("big.bin"));
  // The same digest in capitals, for the second run below.
  std::string upper = right;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Quern quern;
  ASSERT_EQ(quern.SetThreadNum(4), SUCCESSED);

  // A well-formed digest that does not belong to the file: the setter accepts it, and the mismatch
  // shows only once the whole file is there.
  ASSERT_EQ(quern.SetHashVerifyPolicy(ALWAYS, MD5, "0123456789abcdef0123456789abcdef"), SUCCESSED);
  Reports wrong;
  EXPECT_EQ(Download(quern, fast_->HttpsUrl("/big.bin"), wrong), HASH_VERIFY_NOT_PASS);
  EXPECT_FALSE(FileExists(Target()));
  // Whole but wrong bytes can only fail again: nothing is kept to resume.
  EXPECT_FALSE(FileExists(Target() + ".quern"));
  EXPECT_FALSE(FileExists(Target() + ".efdindex"));
  EXPECT_NE(wrong.log().find("removing the temporary file and the index"), std::string::npos);

  // The next run fetches anew and passes with the right hash in any letter case.
  ASSERT_EQ(quern.SetHashVerifyPolicy(ALWAYS, MD5, upper), SUCCESSED);
  Reports retry;
  const uint64_t sent = fast_->BytesSent();
  EXPECT_EQ(Download(quern, fast_->HttpsUrl("/big.bin"), retry), SUCCESSED) << retry.log();
  // At least the full size is sent again, which proves that nothing of the rejected file was
  // reused.
  EXPECT_GE(fast_->BytesSent() - sent, kBigSize);
  EXPECT_TRUE(SameFile(Target(), www_->Join("big.bin")));
  EXPECT_FALSE(LeftoversExist());
}

TEST_F(DownloadTest, AFailedMoveKeepsAWholeIndexForTheNextRun) {
  // A folder where the file should go makes the final move fail.
  const std::string blocker = Target() + "/inside";
  // The command prints ok only if mkdir succeeded, so comparing the output checks the exit status
  // as well.
  ASSERT_EQ(test_support::RunCommand("mkdir -p '" + blocker + "' && echo ok"), "ok\n");
  Quern quern;
  ASSERT_EQ(quern.SetThreadNum(4), SUCCESSED);
  Reports first;
  EXPECT_EQ(Download(quern, fast_->HttpsUrl("/mid.bin"), first), RENAME_TMP_FILE_FAILED)
      << first.log();
  quern::IndexRecord record;
  ASSERT_EQ(quern::IndexFile::Read(Target() + ".efdindex", &record, nullptr), SUCCESSED);
  int64_t on_disk = 0;
  // The capacity of a slice counts its bytes already on disk. Summed over the slices it must give
  // the full size, since only the move failed and not the transfer.
  for (const quern::IndexSlice& slice : record.slices) on_disk += slice.capacity;
  EXPECT_EQ(on_disk, static_cast<int64_t>(kMidSize));

  // With the folder gone the move can succeed, and the next run has nothing else left to do.
  ASSERT_EQ(test_support::RunCommand("rm -r '" + Target() + "' && echo ok"), "ok\n");
  Reports second;
  const uint64_t sent = fast_->BytesSent();
  EXPECT_EQ(Download(quern, fast_->HttpsUrl("/mid.bin"), second), SUCCESSED) << second.log();
  // Not one byte more was sent: the second run finishes from the kept temporary file and index
  // alone.
  EXPECT_EQ(fast_->BytesSent(), sent);
  EXPECT_NE(second.log().find("[quern] All of slices been downloaded.\n"), std::string::npos);
  EXPECT_TRUE(SameFile(Target(), www_->Join("mid.bin")));
  EXPECT_FALSE(LeftoversExist());
}

TEST_F(DownloadTest, StopGivesCanceledAndTheNextRunResumes) {
  Quern quern;
  ASSERT_EQ(quern.SetThreadNum(4), SUCCESSED);
  // Policy 2 sets the number of slices: four of 4 MiB, one for each connection.
  ASSERT_EQ(quern.SetSlicePolicy(2, 4), SUCCESSED);
  Reports first;
  quern.SetVerboseFunctor(first.OnLog());
  const uint64_t sent_before = slow_->BytesSent();
  auto future = quern.Start(slow_->HttpsUrl("/slow.bin"), Target(), first.OnResult(),
                            first.OnProgress(), first.OnSpeed());
  // Stopping just after the first MiB, with a speed report already in, lands well inside the 16
  // MiB and leaves enough on disk for a resume to be visible.
  ASSERT_TRUE(WaitFor([&] { return !first.speeds().empty() && first.LastDownloaded() > 1 << 20; }));
  quern.Stop();
  EXPECT_EQ(WaitResult(future), CANCELED) << first.log();
  EXPECT_EQ(first.results(), std::vector<Result>{CANCELED});
  EXPECT_FALSE(FileExists(Target()));
  ASSERT_TRUE(FileExists(Target() + ".efdindex"));
  EXPECT_EQ(first.progress().front().first, static_cast<long long>(kSlowSize));
  EXPECT_FALSE(first.speeds().empty());

  // What the first run took from the server, kept apart from the second run's share, which is
  // worked out below.
  const uint64_t sent_first = slow_->BytesSent() - sent_before;
  Reports second;
  EXPECT_EQ(Download(quern, slow_->HttpsUrl("/slow.bin"), second), SUCCESSED) << second.log();
  const uint64_t sent_second = slow_->BytesSent() - sent_before - sent_first;
  EXPECT_NE(second.log().find("[quern] Load exist slice success.\n"), std::string::npos);
  // A run that started over would need at least the full size, so anything less shows that earlier
  // bytes were reused.
  EXPECT_LT(sent_second, kSlowSize);
  EXPECT_TRUE(SameFile(Target(), www_->Join("slow.bin")));
  EXPECT_FALSE(LeftoversExist());
  // Resumed bytes count as progress, never as speed.
  const auto progress = second.progress();
  ASSERT_FALSE(progress.empty());
  // Only half is asked for, because bytes the server sent need not all have reached the disk
  // before the stop. If the first run was sent 4 MiB, the progress must open at 2 MiB or more.
  EXPECT_GE(progress.front().second, static_cast<long long>(sent_first) / 2);
  long long speed_sum = 0;
  for (long long s : second.speeds()) speed_sum += s;
  // The speed reports are added up as bytes received. In the same example they may reach 14 MiB at
  // most; counting the resumed bytes as speed would push the sum towards 16 MiB.
  EXPECT_LE(speed_sum, static_cast<long long>(kSlowSize - sent_first / 2));
}

TEST_F(DownloadTest, IdleConnectionsTakeHalfOfTheLargestRemainder) {
  // Two slices (10 MiB and 6 MiB) for four connections: the two idle ones
  // each take half of a running slice, and the split plan survives a stop.
  Quern quern;
  ASSERT_EQ(quern.SetThreadNum(4), SUCCESSED);
  Reports first;
  quern.SetVerboseFunctor(first.OnLog());
  // Read before the first run, so the limit at the end covers both runs together: 16 MiB and 1 MiB
  // of slack.
  const uint64_t sent_before = slow_->BytesSent();
  auto future =
      quern.Start(slow_->HttpsUrl("/slow.bin"), Target(), first.OnResult(), nullptr, nullptr);
  // Waits for both idle connections to have taken their piece. Halving the 10 MiB slice leaves
  // about 5 and 5, which makes the 6 MiB one the largest, and that gives about 3 and 3.
  ASSERT_TRUE(WaitFor([&] { return CountOf(first.log(), "> split at ") >= 2; })) << first.log();
  // Gives the new pieces time to fetch something of their own before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  quern.Stop();
  ASSERT_EQ(WaitResult(future), CANCELED) << first.log();

  quern::IndexRecord record;
  ASSERT_EQ(quern::IndexFile::Read(Target() + ".efdindex", &record, nullptr), SUCCESSED);
  // Two slices and two splits make four entries; a further split before the stop would add more.
  EXPECT_GE(record.slices.size(), 4u);
  // A split must shorten the old slice by exactly what the new one takes, or the index would have
  // a gap or an overlap here.
  EXPECT_TRUE(quern::IndexFile::SlicesCoverFile(record.slices, kSlowSize));

  Reports second;
  EXPECT_EQ(Download(quern, slow_->HttpsUrl("/slow.bin"), second), SUCCESSED) << second.log();
  EXPECT_NE(second.log().find("[quern] Load exist slice success.\n"), std::string::npos);
  EXPECT_TRUE(SameFile(Target(), www_->Join("slow.bin")));
  EXPECT_FALSE(LeftoversExist());
  // A cut transfer wastes only what was on its way when it reached the cut.
  EXPECT_LT(slow_->BytesSent() - sent_before, kSlowSize + (1 << 20));
}

TEST_F(DownloadTest, PauseHoldsTheTransferAndResumeFinishesIt) {
  Quern quern;
  ASSERT_EQ(quern.SetThreadNum(4), SUCCESSED);
  ASSERT_EQ(quern.SetSlicePolicy(2, 4), SUCCESSED);
  Reports reports;
  quern.SetVerboseFunctor(reports.OnLog());
  auto future = quern.Start(slow_->HttpsUrl("/slow.bin"), Target(), reports.OnResult(),
                            reports.OnProgress(), nullptr);
  // Pausing before any byte came would not show that a running transfer is held.
  ASSERT_TRUE(WaitFor([&] { return reports.LastDownloaded() > 0; }));
  quern.Pause();
  // The states seen in these tests are 0 after a finished run, 1 while downloading and 2 while
  // paused.
  EXPECT_EQ(quern.GetState(), 2);
  // A start while paused is refused and leaves the download alone.
  Reports refused;
  EXPECT_EQ(WaitResult(quern.Start(slow_->HttpsUrl("/slow.bin"), Target(), refused.OnResult(),
                                   nullptr, nullptr)),
            ALREADY_DOWNLOADING);
  // Settings are refused as well while a download exists, paused or not running at full speed
  // alike.
  EXPECT_EQ(quern.SetThreadNum(2), ALREADY_DOWNLOADING);
  // A report of bytes received before the pause may still come in, so the held value is read only
  // after this wait. It must then stay the same for 1.1 seconds, in which four running connections
  // would add about 4 MiB.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const long long held = reports.LastDownloaded();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(reports.LastDownloaded(), held);
  // Without this a download that was already complete would pass the check above, as its progress
  // stands still too.
  EXPECT_LT(held, static_cast<long long>(kSlowSize));
  quern.Resume();
  EXPECT_EQ(quern.GetState(), 1);
  EXPECT_EQ(WaitResult(future), SUCCESSED) << reports.log();
  EXPECT_TRUE(SameFile(Target(), www_->Join("slow.bin")));
  // The refused start reports to its own functor, and the running download's reports get only
  // their own result.
  EXPECT_EQ(refused.results(), std::vector<Result>{ALREADY_DOWNLOADING});
  EXPECT_EQ(reports.results(), std::vector<Result>{SUCCESSED});
}

TEST_F(DownloadTest, EachSlicePolicyCutsAndReassemblesTheFile) {
  struct Case {
    int32_t policy;
    int64_t value;
    int slices;
  };
  // For 20 MiB and 12345 bytes: policy 0 cuts 10 MiB slices, so 10 + 10 + the rest makes 3; policy
  // 1 takes the slice size, and 4 MiB gives five full slices and the rest, 6; policy 2 takes the
  // number of slices itself.
  const Case cases[] = {{0, 0, 3}, {1, 4 << 20, 6}, {2, 3, 3}};
  for (const Case& c : cases) {
    Quern quern;
    ASSERT_EQ(quern.SetThreadNum(3), SUCCESSED);
    ASSERT_EQ(quern.SetSlicePolicy(c.policy, c.value), SUCCESSED);
    Reports reports;
    const int requests = fast_->RequestCount();
    ASSERT_EQ(Download(quern, fast_->HttpsUrl("/mid.bin"), reports), SUCCESSED) << reports.log();
    // The probe, one request per slice, one per piece split off at the end.
    EXPECT_EQ(fast_->RequestCount() - requests,
              1 + c.slices + CountOf(reports.log(), "> split at "))
        << c.policy;
    // From the second case on, the target of the case before is still there with the same bytes.
    // The comparison alone would pass on that old file; the request count above shows that this
    // case fetched its own.
    EXPECT_TRUE(SameFile(Target(), www_->Join("mid.bin"))) << c.policy;
    EXPECT_FALSE(LeftoversExist());
  }
}

// An empty file is confirmed by a GET and still checked against the hash.
TEST_F(DownloadTest, ZeroLengthFileIsConfirmedAndChecked) {
  Quern quern;
  // The empty file cannot match this digest, so a run that skipped the check for zero bytes would
  // wrongly succeed.
  ASSERT_EQ(quern.SetHashVerifyPolicy(ALWAYS, MD5, "0123456789abcdef0123456789abcdef"), SUCCESSED);
  Reports wrong;
  EXPECT_EQ(Download(quern, fast_->HttpUrl("/empty.bin"), wrong), HASH_VERIFY_NOT_PASS);
  EXPECT_FALSE(FileExists(Target()));
  EXPECT_FALSE(LeftoversExist());

  ASSERT_EQ(quern.SetHashVerifyPolicy(ALWAYS, MD5, "d41d8cd98f00b204e9800998ecf8427e"), SUCCESSED);
  Reports reports;
  ASSERT_EQ(Download(quern, fast_->HttpUrl("/empty.bin"), reports), SUCCESSED) << reports.log();
  EXPECT_TRUE(FileExists(Target()));
  EXPECT_EQ(ReadFile(Target()), "");
  EXPECT_FALSE(LeftoversExist());
  EXPECT_NE(reports.log().find("[quern] Probe by HEAD gave length 0, asking for the first byte."),
            std::string::npos);
}

TEST_F(DownloadTest, RedirectIsFollowedByEverySlice) {
  // The target from the first round stays in place, so the second round also has to replace an
  // existing file.
  for (const bool https : {true, false}) {
    Quern quern;
    ASSERT_EQ(quern.SetThreadNum(2), SUCCESSED);
    Reports reports;
    const std::string url = https ? fast_->HttpsUrl("/moved") : fast_->HttpUrl("/moved");
    ASSERT_EQ(Download(quern, url, reports), SUCCESSED) << reports.log();
    EXPECT_TRUE(SameFile(Target(), www_->Join("mid.bin")));
  }
}

TEST_F(DownloadTest, ServerWithoutRangesServesEveryFileAsOneStream) {
  NginxServer::Options o;
  o.root = www_->path();
  // Four connections are allowed and mid.bin is larger than two slices, but without ranges it
  // cannot be fetched in parts, so the whole file has to come in one reply.
  o.ranges = false;
  NginxServer plain(o);
  ASSERT_TRUE(plain.Start());

  Quern quern;
  ASSERT_EQ(quern.SetThreadNum(4), SUCCESSED);
  for (const char* name : {"/small.bin", "/mid.bin"}) {
    SCOPED_TRACE(name);
    Reports reports;
    ASSERT_EQ(Download(quern, plain.HttpsUrl(name), reports), SUCCESSED) << reports.log();
    // Skips the leading slash of the URL path to get the file's name in the folder.
    EXPECT_TRUE(SameFile(Target(), www_->Join(name + 1)));
    EXPECT_FALSE(LeftoversExist());
  }
}

}  // namespace
