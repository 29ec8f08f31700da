#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "net/http_client.h"
#include "net/request_datagram.h"
#include "net/response_datagram.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kCallbackError = static_cast<size_t>(-1);

TEST(RequestDatagramTest, SetBodyCopiesExactBytesAndEmptyClears) {
  Http::RequestDatagram request;
  EXPECT_EQ(request.method, Http::Method::Get);
  EXPECT_EQ(request.body, nullptr);

  const std::string binary("a\0b\r\n", 5);
  request.SetBody(binary);
  ASSERT_NE(request.body, nullptr);
  ASSERT_EQ(request.bodySize, 5u);
  EXPECT_EQ(std::string(request.body, request.bodySize), binary);

  request.SetBody("xyz");
  EXPECT_EQ(std::string(request.body, request.bodySize), "xyz");

  request.SetBody("");
  EXPECT_EQ(request.body, nullptr);
  EXPECT_EQ(request.bodySize, 0u);
}

struct HeaderLineCase {
  const char* label;
  std::string line;
  bool stored;
  std::string name, value;
};

void PrintTo(const HeaderLineCase& c, std::ostream* os) {
  *os << c.label;
}

class HeaderLineTest : public ::testing::TestWithParam<HeaderLineCase> {};

TEST_P(HeaderLineTest, SplitsAtFirstColonSpaceAndDropsTheLastTwoCharacters) {
  const HeaderLineCase& c = GetParam();
  Http::ResponseDatagram response;
  std::string line = c.line;
  EXPECT_EQ(Http::Client::WriteHeaderCallback(line.data(), 1, line.size(), &response), line.size());
  if (!c.stored) {
    EXPECT_TRUE(response.headers.empty());
    return;
  }
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers.begin()->first, c.name);
  EXPECT_EQ(response.headers.begin()->second, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HeaderLineTest,
    ::testing::Values(
        HeaderLineCase{"Crlf", "Content-Type: application/json\r\n", true, "Content-Type",
                       "application/json"},
        HeaderLineCase{"BareLf", "X-Bare: value\n", true, "X-Bare", "valu"},
        HeaderLineCase{"ColonInValue", "X-Colons: a: b\r\n", true, "X-Colons", "a: b"},
        HeaderLineCase{"SpacesKept", "x-case:  padded \r\n", true, "x-case", " padded "},
        HeaderLineCase{"ShortValue", "X-Short: \n", true, "X-Short", "\n"},
        HeaderLineCase{"EmptyValue", "X-Empty: \r\n", true, "X-Empty", ""},
        HeaderLineCase{"NoSpaceAfterColon", "X-NoSpace:value\r\n", false, "", ""},
        HeaderLineCase{"StatusLine", "HTTP/1.1 200 OK\r\n", false, "", ""},
        HeaderLineCase{"BlankLine", "\r\n", false, "", ""}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(HeaderLineTest, EqualNamesKeepArrivalOrder) {
  Http::ResponseDatagram response;
  for (std::string line : {"Set-Cookie: b=2\r\n", "Set-Cookie: a=1\r\n", "Age: 3\r\n"}) {
    Http::Client::WriteHeaderCallback(line.data(), 1, line.size(), &response);
  }
  auto [first, last] = response.headers.equal_range("Set-Cookie");
  ASSERT_EQ(std::distance(first, last), 2);
  EXPECT_EQ(first->second, "b=2");
  EXPECT_EQ(std::next(first)->second, "a=1");
}

TEST(WriteBodyTest, GrowsBy1024OrTwiceTheChunkAndKeepsTheBytes) {
  Http::ResponseDatagram response;
  std::string expected;
  struct Step {
    size_t chunk;
    uint32_t capacity;
  };
  // 10 bytes -> 1024; filling up exactly needs no growth; 1 more -> 1024 + 1024;
  // a chunk above 1024 reserves twice itself past the current size (1025 + 2 * 3000).
  const Step steps[] = {{10, 1024}, {1014, 1024}, {1, 2048}, {3000, 1025 + 6000}, {0, 7025}};
  char fill = 'a';
  for (const Step& step : steps) {
    std::string chunk(step.chunk, fill++);
    EXPECT_EQ(Http::Client::WriteBodyCallback(chunk.data(), 1, chunk.size(), &response),
              chunk.size());
    expected += chunk;
    EXPECT_EQ(response.bodyCapacity, step.capacity) << "after a chunk of " << step.chunk;
  }
  ASSERT_EQ(response.bodySize, expected.size());
  EXPECT_EQ(std::string(response.body, response.bodySize), expected);
}

// Many equal chunks: the capacity at least doubles at each growth, so a
// 32 MiB body in 16 KiB chunks is moved a handful of times, not once per chunk.
TEST(WriteBodyTest, ManyChunksGrowTheBufferGeometrically) {
  Http::ResponseDatagram response;
  std::string chunk = test_support::RandomBytes(16 * 1024, 3);
  constexpr size_t kChunks = 2048;
  int growths = 0;
  uint32_t capacity = 0;
  for (size_t i = 0; i < kChunks; ++i) {
    ASSERT_EQ(Http::Client::WriteBodyCallback(chunk.data(), 1, chunk.size(), &response),
              chunk.size());
    if (response.bodyCapacity != capacity) {
      EXPECT_GE(response.bodyCapacity, 2 * static_cast<uint64_t>(capacity));
      capacity = response.bodyCapacity;
      ++growths;
    }
  }
  // 32 KiB first, then doublings up to 32 MiB.
  EXPECT_EQ(growths, 11);
  EXPECT_EQ(response.bodyCapacity, 32u << 20);
  ASSERT_EQ(response.bodySize, kChunks * chunk.size());
  for (size_t i = 0; i < kChunks; i += 511) {
    EXPECT_EQ(std::string(response.body + i * chunk.size(), chunk.size()), chunk) << i;
  }
}

TEST(WriteBodyTest, CallbacksWithoutARecordFailTheTransfer) {
  char data[] = "X-A: b\r\n";
  EXPECT_EQ(Http::Client::WriteBodyCallback(data, 1, 8, nullptr), kCallbackError);
  EXPECT_EQ(Http::Client::WriteHeaderCallback(data, 1, 8, nullptr), kCallbackError);
}

}  // namespace
