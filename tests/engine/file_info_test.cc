/*
 * Checks how raw header lines become fields of a FileInfo record, and how a length's text becomes
 * a number. A table row feeds its lines in order through FileInfoHeaderCallback into one fresh
 * record, so a later line meets what earlier ones left, and the fields are compared only after the
 * last line. Rows without a length line expect -1 and rows without a ranges line expect true,
 * which pins the record's defaults.
 */
#include "engine/file_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using quern::FileInfo;

struct LinesCase {
  const char* name;
  std::vector<std::string> lines;  // as libcurl delivers them, line breaks included
  int64_t file_size;
  bool accept_ranges;
  std::string content_md5;
  bool conflicting_length = false;
};

// gtest finds this overload by argument-dependent lookup, so a failing row shows its name instead
// of a dump of bytes.
void PrintTo(const LinesCase& c, std::ostream* os) {
  *os << c.name;
}

class HeaderParserTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(HeaderParserTest, FillsTheRecord) {
  const LinesCase& c = GetParam();
  FileInfo info;
  for (const std::string& line : c.lines) {
    std::string copy = line;
    // libcurl aborts a transfer when the callback returns anything but the byte count it was
    // given, so ignored and malformed lines must be reported as consumed too. The empty line
    // expects 0.
    EXPECT_EQ(quern::FileInfoHeaderCallback(copy.data(), 1, copy.size(), &info), copy.size());
  }
  EXPECT_EQ(info.file_size, c.file_size);
  EXPECT_EQ(info.accept_ranges, c.accept_ranges);
  EXPECT_EQ(info.content_md5, c.content_md5);
  EXPECT_EQ(info.conflicting_length, c.conflicting_length);
  EXPECT_EQ(info.redirect_url, "");
}

// A length of 0 counts as seen: 0 then 5000 is a conflict, and the later value stays in file_size.
// A status line starts over, so after 1 and 2 the length 3 stands alone with the flag clear. The
// lambda turns each row's name into a test name, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, HeaderParserTest,
    ::testing::Values(
        LinesCase{"Length",
                  {"HTTP/1.1 200 OK\r\n", "Content-Length: 1048576\r\n", "\r\n"},
                  1048576,
                  true,
                  ""},
        LinesCase{"NoBlankAfterColon", {"content-length:1048576\r\n"}, 1048576, true, ""},
        LinesCase{"NameInAnyCase", {"CONTENT-LENGTH: 42\r\n"}, 42, true, ""},
        LinesCase{"LeadingBlanksAndTrailingJunk", {"Content-Length:   77xyz\r\n"}, 77, true, ""},
        LinesCase{"NoDigitsGiveZero", {"Content-Length: abc\r\n"}, 0, true, ""},
        LinesCase{"BareLineFeedEndsTheLine", {"Content-Length: 25165824\n"}, 25165824, true, ""},
        LinesCase{"BareLineFeedKeepsEveryValueWhole",
                  {"HTTP/1.1 200 OK\n", "Content-MD5: Q2hlY2s=\n", "Accept-Ranges: none\n"},
                  -1,
                  false,
                  "Q2hlY2s="},
        LinesCase{"DisagreeingLengthsMakeTheReplyInvalid",
                  {"Content-Length: 0\r\n", "Content-Length: 5000\r\n"},
                  5000,
                  true,
                  "",
                  true},
        LinesCase{"RepeatedEqualLengthsAreOne",
                  {"Content-Length: 5000\r\n", "Content-Length:5000\r\n"},
                  5000,
                  true,
                  ""},
        LinesCase{"ANewReplyForgetsTheConflict",
                  {"Content-Length: 1\r\n", "Content-Length: 2\r\n", "HTTP/1.1 200 OK\r\n",
                   "Content-Length: 3\r\n"},
                  3,
                  true,
                  ""},
        LinesCase{"RangesNoneUpperCase", {"Accept-Ranges: NONE\r\n"}, -1, false, ""},
        LinesCase{"RangesNoneMixedCase", {"accept-ranges: nOnE\r\n"}, -1, false, ""},
        LinesCase{"RangesBytes", {"Accept-Ranges: bytes\r\n"}, -1, true, ""},
        LinesCase{"RangesNoneWithTrailingBlank", {"Accept-Ranges: none \r\n"}, -1, false, ""},
        LinesCase{"NoneStaysAfterBytes",
                  {"Accept-Ranges: none\r\n", "Accept-Ranges: bytes\r\n"},
                  -1,
                  false,
                  ""},
        LinesCase{"ContentMd5ByteForByte",
                  {"Content-MD5: Q2hlY2sgSW50ZWdyaXR5IQ==\r\n"},
                  -1,
                  true,
                  "Q2hlY2sgSW50ZWdyaXR5IQ=="},
        LinesCase{"EmptyValue", {"Content-MD5: \r\n"}, -1, true, ""},
        LinesCase{"LinesWithoutAHeader", {"\r\n", "x", "", "Content-Length 5\r\n"}, -1, true, ""},
        LinesCase{"ColonBlankInsideTheValueOnlyFirstCounts",
                  {"X-Note: Content-Length: 9\r\n"},
                  -1,
                  true,
                  ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HeaderParserTest, NoRecordAbortsTheTransfer) {
  char line[] = "Content-Length: 5\r\n";
  // sizeof counts the closing NUL, so 19 bytes of header are passed. A result other than 19 makes
  // libcurl stop the transfer.
  EXPECT_EQ(quern::FileInfoHeaderCallback(line, 1, sizeof line - 1, nullptr),
            static_cast<size_t>(-1));
}

TEST(ContentLengthTest, ParsesLikeADecimalConversion) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(quern::ParseContentLength("5368709120"), 5368709120);  // beyond 32 bits
  EXPECT_EQ(quern::ParseContentLength(" \t+12"), 12);
  EXPECT_EQ(quern::ParseContentLength("-1"), -1);
  EXPECT_EQ(quern::ParseContentLength(""), 0);
  EXPECT_EQ(quern::ParseContentLength("-"), 0);
  EXPECT_EQ(quern::ParseContentLength("9223372036854775807"), kMax);
  // Twenty digits exceed the range; the value must stop at the limit, not wrap.
  EXPECT_EQ(quern::ParseContentLength("99999999999999999999"), kMax);
  // The magnitude is one more than kMax, so gathering the digits as a positive int64_t and
  // negating at the end would overflow.
  EXPECT_EQ(quern::ParseContentLength("-9223372036854775808"), kMin);
  EXPECT_EQ(quern::ParseContentLength("-99999999999999999999"), kMin);
}

}  // namespace
