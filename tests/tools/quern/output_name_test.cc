#include "tools/quern/output_name.h"

#include <gtest/gtest.h>

namespace quern_cli {
namespace {

struct NameCase {
  const char* url;
  const char* expected;
};

TEST(DefaultOutputNameTest, FollowsTheLastPathSegment) {
  const NameCase cases[] = {
      {"https://example.com/files/pelora-setup.exe", "pelora-setup.exe"},
      {"http://example.com/a/b/c.tar.gz?token=x/y#part/2", "c.tar.gz"},
      {"https://example.com/get?file=a.zip", "get"},
      {"https://example.com/My%20File%2B1.bin", "My File+1.bin"},
      {"https://example.com/100%25", "100%"},
      {"https://example.com/bad%zzescape", "bad%zzescape"},
      {"https://example.com/trailing%2", "trailing%2"},
      {"https://user:pw@example.com:8443/dir/file.iso", "file.iso"},
      {"example.com/file.bin", "file.bin"},
      {"file.bin", "download"},
      // Empty, dot segments and separators fall back to "download".
      {"https://example.com", "download"},
      {"https://example.com/", "download"},
      {"https://example.com/dir/", "download"},
      {"https://example.com?x=/evil", "download"},
      {"https://example.com#/evil", "download"},
      {"https://example.com/dir/.", "download"},
      {"https://example.com/dir/..", "download"},
      {"https://example.com/dir/%2e%2E", "download"},
      {"https://example.com/a%2Fb", "download"},
      {"https://example.com/..%2F..%2Fetc%2Fpasswd", "download"},
      {"https://example.com/a\\b", "download"},
      {"https://example.com/a%5Cb", "download"},
      {"https://example.com/a%00b", "download"},
      {"", "download"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(DefaultOutputName(c.url), c.expected) << c.url;
  }
}

}  // namespace
}  // namespace quern_cli
