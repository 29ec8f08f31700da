// The small rules behind the transfer loop's decisions: a reply's encoding
// and validators against the probe's, Retry-After, the busy back-off, the
// shared speed limit and the side files' names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/back_off.h"
#include "engine/side_files.h"
#include "engine/slice_reply.h"
#include "engine/speed_limiter.h"
#include "platform/file.h"
#include "platform/file_name.h"

namespace {

using namespace quern;

TEST(ReplyRulesTest, ContentEncodingMustBeTheProbes) {
  struct Case {
    const char* probe;
    const char* reply;
    bool same;
  } cases[] = {
      {"", "", true},        {"", "identity", true},      {"Identity ", "", true},
      {"", "gzip", false},   {"gzip", "", false},         {"gzip", "GZIP", true},
      {"gzip", "br", false}, {"identity", "gzip", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameContentEncoding(c.probe, c.reply), c.same) << c.probe << " / " << c.reply;
  }
}

TEST(ReplyRulesTest, ValidatorsNameAnotherVersion) {
  constexpr char kMonday[] = "Mon, 14 Dec 2026 09:00:00 GMT";
  constexpr char kTuesday[] = "Tue, 15 Dec 2026 09:00:00 GMT";
  struct Case {
    const char* name;
    const char *probe_etag, *probe_date, *reply_etag, *reply_date;
    bool changed;
  } cases[] = {
      {"same ETag", "\"a\"", "", "\"a\"", "", false},
      {"other ETag", "\"a\"", "", "\"b\"", "", true},
      {"weak mark aside", "W/\"a\"", "", "\"a\"", "", false},
      {"ETags decide over dates", "\"a\"", kMonday, "\"a\"", kTuesday, false},
      {"no ETag in the reply, other date", "\"a\"", kMonday, "", kTuesday, true},
      {"dates alone", "", kMonday, "", kTuesday, true},
      {"same date", "", kMonday, "", kMonday, false},
      {"reply without validators", "\"a\"", kMonday, "", "", false},
      {"probe without validators", "", "", "\"b\"", kTuesday, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidatorsChanged(c.probe_etag, c.probe_date, c.reply_etag, c.reply_date), c.changed)
        << c.name;
  }
}

// A resume compares the interrupted run's validators with the probe's: one
// the run had that the probe lacks is a change; blanks never are.
TEST(ReplyRulesTest, AResumeCountsAMissingValidatorAsAChange) {
  constexpr char kMonday[] = "Mon, 14 Dec 2026 09:00:00 GMT";
  struct Case {
    const char* name;
    const char *run_etag, *run_date, *probe_etag, *probe_date;
    bool changed;
  } cases[] = {
      {"same ETag, blanks around it", "\"a\"", "", " \"a\" ", "", false},
      {"weak mark aside", "W/\"a\"", "", "\"a\"", "", false},
      {"the ETag is gone", "\"a\"", kMonday, "", kMonday, true},
      {"an empty ETag is none", " ", kMonday, "", kMonday, false},
      {"the date is gone", "", kMonday, "", "", true},
      {"an ETag came, the date stayed", "", kMonday, "\"b\"", kMonday, false},
      {"nothing before", "", "", "\"b\"", kMonday, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        ValidatorsChanged(c.run_etag, c.run_date, c.probe_etag, c.probe_date, Missing::kChanged),
        c.changed)
        << c.name;
  }
}

TEST(ReplyRulesTest, RetryAfterInSecondsOnly) {
  EXPECT_EQ(ParseRetryAfter("0"), 0);
  EXPECT_EQ(ParseRetryAfter(" 120 "), 120);
  EXPECT_EQ(ParseRetryAfter(""), -1);
  EXPECT_EQ(ParseRetryAfter("Wed, 21 Oct 2026 07:28:00 GMT"), -1);
  EXPECT_EQ(ParseRetryAfter("-5"), -1);
  EXPECT_EQ(ParseRetryAfter("5s"), -1);
  EXPECT_EQ(ParseRetryAfter("99999999999999999999"), -1);
}

TEST(BackOffTest, WaitsAndRunsWithFewerConnectionsNeverBelowOne) {
  BackOff back_off(4);
  EXPECT_EQ(back_off.Allowed(), 4);
  EXPECT_FALSE(back_off.Waiting(0));
  // Busy with three running: two may run, after the server's Retry-After.
  EXPECT_FALSE(back_off.OnBusy(3, 2, 1000));
  EXPECT_EQ(back_off.Allowed(), 2);
  EXPECT_TRUE(back_off.Pending());
  EXPECT_TRUE(back_off.Waiting(2999));
  EXPECT_EQ(back_off.WaitLeftMs(2000), 1000);
  EXPECT_FALSE(back_off.Waiting(3000));
  back_off.OnStarted();
  EXPECT_FALSE(back_off.Pending());
  // Without Retry-After the pause doubles; a huge Retry-After is capped.
  EXPECT_FALSE(back_off.OnBusy(2, -1, 10000));
  EXPECT_EQ(back_off.WaitLeftMs(10000), BackOff::kFirstPauseMs);
  EXPECT_EQ(back_off.Allowed(), 1);
  // At one connection a busy answer counts as a failed try.
  EXPECT_TRUE(back_off.OnBusy(1, -1, 20000));
  EXPECT_EQ(back_off.WaitLeftMs(20000), 2 * BackOff::kFirstPauseMs);
  EXPECT_EQ(back_off.Allowed(), 1);
  EXPECT_TRUE(back_off.OnBusy(1, 86400, 30000));
  EXPECT_EQ(back_off.WaitLeftMs(30000), BackOff::kMaxWaitMs);
}

TEST(SpeedLimiterTest, NeverMoreThanTheRateAndOneBucketAndOneReceive) {
  constexpr int64_t kRate = 4000;
  SpeedLimiter limiter(kRate, 0);
  EXPECT_EQ(limiter.ReceiveSize(), 1024);
  // Receives of 1024 bytes asked for every millisecond for ten seconds.
  int64_t taken = 0;
  for (int64_t now = 0; now <= 10000; ++now) {
    if (limiter.Take(1024, now)) taken += 1024;
  }
  EXPECT_LE(taken, kRate * 10 + kRate / 10 + 1024);
  EXPECT_GE(taken, kRate * 10 - 1024);
  // After a debt the wait says when a byte is back.
  SpeedLimiter slow(10, 0);
  EXPECT_TRUE(slow.Take(1024, 0));
  EXPECT_FALSE(slow.Take(1, 0));
  const int64_t wait = slow.WaitMs(0);
  EXPECT_GT(wait, 100000);
  EXPECT_FALSE(slow.Take(1, wait - 200));
  EXPECT_TRUE(slow.Take(1, wait));
}

TEST(SideFilesTest, LongNamesGetAShortenedStemWithinTheLimit) {
  EXPECT_EQ(SideFiles::TmpPath("/d/f.bin"), "/d/f.bin.quern");
  EXPECT_EQ(SideFiles::IndexPath("f.bin"), "f.bin.efdindex");
  const std::string longest_kept(242, 'k');
  EXPECT_EQ(SideFiles::IndexPath("/d/" + longest_kept), "/d/" + longest_kept + ".efdindex");

  const std::string a = "/d/" + std::string(250, 'a') + "1";
  const std::string b = "/d/" + std::string(250, 'a') + "2";
  for (const std::string& path :
       {SideFiles::TmpPath(a), SideFiles::IndexPath(a), SideFiles::IndexPath(b)}) {
    const std::string name = path.substr(3);
    EXPECT_LE(name.size() + 4, SideFiles::kMaxNameBytes) << name;
    EXPECT_EQ(path.compare(0, 3, "/d/"), 0);
  }
  // Two long names never share side files; one name's two side files share a stem.
  EXPECT_NE(SideFiles::IndexPath(a), SideFiles::IndexPath(b));
  EXPECT_EQ(SideFiles::TmpPath(a).substr(0, SideFiles::TmpPath(a).size() - 6),
            SideFiles::IndexPath(a).substr(0, SideFiles::IndexPath(a).size() - 9));
  // A cut never splits a UTF-8 character.
  std::string wide;
  while (wide.size() < 250) wide += "\xc3\xa9";
  const std::string cut = SideFiles::TmpPath("/d/" + wide);
  const size_t mark = cut.rfind('~');
  ASSERT_NE(mark, std::string::npos);
  EXPECT_EQ((mark - 3) % 2, 0u) << "an odd number of bytes of two-byte characters";
}

TEST(SideFilesTest, StayBesideTheTargetWhateverSeparatorsThePathUses) {
  // The system's separators split the path: on Windows '\' as well as '/'.
  const bool backslash = platform::IsPathSeparator('\\');
  struct Case {
    std::string folder;
    bool windows_only;
  };
  const std::vector<Case> cases = {
      {"/d/", false},
      {"C:\\Users\\a\\AppData\\Local\\Programs\\Pelora\\", true},
      {"C:/dl\\mixed/forms\\", true},
      {"\\\\server\\share\\dl\\", true},
  };
  for (const Case& c : cases) {
    if (c.windows_only && !backslash) continue;
    for (const size_t length : {size_t{8}, size_t{242}, size_t{243}, size_t{300}}) {
      const std::string target = c.folder + std::string(length, 'p');
      for (const std::string& side : {SideFiles::TmpPath(target), SideFiles::IndexPath(target)}) {
        std::string folder, name;
        platform::SplitPath(side, &folder, &name);
        EXPECT_EQ(folder, c.folder) << side;
        EXPECT_LE(name.size() + 4, SideFiles::kMaxNameBytes) << side;
        EXPECT_EQ(name.compare(0, 8, std::string(8, 'p')), 0) << side;
      }
    }
  }
}

}  // namespace
