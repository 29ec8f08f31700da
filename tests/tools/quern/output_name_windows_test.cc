// Windows only: names the system gives a meaning of its own are escaped too.
#include <gtest/gtest.h>

#include "tools/quern/output_name.h"

namespace quern_cli {
namespace {

TEST(DefaultOutputNameWindowsTest, DevicesStreamsAndTrailingDotsAreEscaped) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/a%3Ab.exe", "a%3Ab.exe"},  // a data stream of "a"
      {"https://example.com/C%3A", "C%3A"},
      {"https://example.com/what%3F%2A%7C", "what%3F%2A%7C"},
      {"https://example.com/%3Cx%3E%22", "%3Cx%3E%22"},
      {"https://example.com/con", "%63on"},
      {"https://example.com/NUL.txt", "%4EUL.txt"},
      {"https://example.com/com1.log", "%63om1.log"},
      {"https://example.com/setup.", "setup%2E"},
      {"https://example.com/setup%20", "setup%20"},
      {"https://example.com/console.exe", "console.exe"},
      {"https://example.com/%E5%AE%89%E8%A3%85.exe", "安装.exe"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(DefaultOutputName(url), expected) << url;
}

}  // namespace
}  // namespace quern_cli
