/*
 * Checks the parsers that turn command-line text into byte counts, rate and time pairs, request
 * headers and hex digests. Each parser reports success as a bool and writes its results through
 * pointers, so the tests pair accepted text with expected outputs and list text that must be
 * refused. No state passes from one test to another.
 */
#include "tools/quern/value_parsers.h"

#include <gtest/gtest.h>

#include <limits>

namespace quern_cli {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Suffixes multiply by powers of 1024 in either letter case: 512k is 512 * 1024 = 524288. 2047M is
// the largest whole number of M that still fits in an int32_t.
TEST(ParseByteCountTest, AcceptsDigitsWithBinarySuffixes) {
  struct {
    const char* text;
    int64_t expected;
  } cases[] = {{"1", 1},          {"1048576", 1048576}, {"512k", 524288},   {"512K", 524288},
               {"20M", 20971520}, {"20m", 20971520},    {"3G", 3221225472}, {"2047M", 2146435072}};
  for (const auto& c : cases) {
    // No row expects -1, so a parser that returns true without storing a result fails here.
    int64_t bytes = -1;
    EXPECT_TRUE(ParseByteCount(c.text, std::numeric_limits<int64_t>::max(), &bytes)) << c.text;
    EXPECT_EQ(bytes, c.expected) << c.text;
  }
}

TEST(ParseByteCountTest, RefusesMalformedZeroAndTooLarge) {
  // The last entry exceeds even int64_t, so overflow has to be caught while the digits are read,
  // not only by comparing the result with the limit.
  const char* cases[] = {"",     "K",
                         "0",    "0M",
                         "-5",   "+5",
                         "1.5M", "20MB",
                         "20 M", " 20",
                         "12T",  "2G" /* above INT32_MAX */,
                         "0x10", "99999999999999999999"};
  for (const char* text : cases) {
    // The 7 must survive each refusal: a failed parse leaves the output untouched, and a caller
    // can keep a default there.
    int64_t bytes = 7;
    EXPECT_FALSE(ParseByteCount(text, kInt32Max, &bytes)) << text;
    EXPECT_EQ(bytes, 7) << text;
  }
  // The limit is inclusive: 2147483647 passes and one more is refused.
  int64_t bytes = 0;
  EXPECT_TRUE(ParseByteCount("2147483647", kInt32Max, &bytes));
  EXPECT_FALSE(ParseByteCount("2147483648", kInt32Max, &bytes));
}

TEST(ParseLowSpeedTest, SplitsRateAndSeconds) {
  int32_t limit = 0;
  int32_t seconds = 0;
  ASSERT_TRUE(ParseLowSpeed("10K:30", &limit, &seconds));
  EXPECT_EQ(limit, 10240);
  EXPECT_EQ(seconds, 30);
  ASSERT_TRUE(ParseLowSpeed("1:1", &limit, &seconds));
  EXPECT_EQ(limit, 1);
  EXPECT_EQ(seconds, 1);
  // Both halves must be positive. Seconds take no suffix, and 3G is refused because 3221225472
  // does not fit the int32_t rate.
  for (const char* text :
       {"10K", "10K:", ":30", "10K:0", "10K:30s", "10K:1M", "0:30", "a:b", "10K:30:5", "3G:10"}) {
    EXPECT_FALSE(ParseLowSpeed(text, &limit, &seconds)) << text;
  }
}

TEST(ParseHeaderTest, SplitsNameAndTrimmedValue) {
  // The split is at the first colon, so "a:b" survives as a value. Blanks are trimmed only at the
  // ends, and an empty value is allowed.
  struct {
    const char* text;
    const char* name;
    const char* value;
  } cases[] = {{"Authorization: Bearer abc", "Authorization", "Bearer abc"},
               {"X-Empty:", "X-Empty", ""},
               {"X-Tight:v", "X-Tight", "v"},
               {"X-Blanks: \t v w \t", "X-Blanks", "v w"},
               {"X-Colon: a:b", "X-Colon", "a:b"}};
  for (const auto& c : cases) {
    std::string name, value;
    ASSERT_TRUE(ParseHeader(c.text, &name, &value)) << c.text;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(value, c.value);
  }
}

TEST(ParseHeaderTest, RefusesWhatWouldBreakTheRequest) {
  // Line breaks would let a value start another header. The array holds std::string because the
  // last entry contains a NUL: the explicit length 8 keeps the "w" after it, which a plain C
  // string would drop.
  const std::string cases[] = {"NoColon",
                               ": value",
                               "Bad Name: v",
                               "Bad(Name): v",
                               "X-A: v\r\nX-Injected: 1",
                               "X-A: v\nX-B: 1",
                               std::string("X-A: v\0w", 8)};
  for (const std::string& text : cases) {
    std::string name, value;
    EXPECT_FALSE(ParseHeader(text, &name, &value)) << text;
  }
}

TEST(NormalizeHexDigestTest, LowersCaseAndChecksLength) {
  std::string hex;
  ASSERT_TRUE(NormalizeHexDigest("D41D8CD98F00B204E9800998ECF8427E", 32, &hex));
  EXPECT_EQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
  // One digit short, one digit over, a non-hex letter at the right length, then a trailing blank,
  // which is refused and not trimmed.
  EXPECT_FALSE(NormalizeHexDigest("d41d8cd98f00b204e9800998ecf8427", 32, &hex));
  EXPECT_FALSE(NormalizeHexDigest("d41d8cd98f00b204e9800998ecf8427e0", 32, &hex));
  EXPECT_FALSE(NormalizeHexDigest("g41d8cd98f00b204e9800998ecf8427e", 32, &hex));
  EXPECT_FALSE(NormalizeHexDigest("cbf43926 ", 8, &hex));
}

}  // namespace
}  // namespace quern_cli
