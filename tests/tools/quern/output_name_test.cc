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
      // What cannot stand in a name is escaped, never dropped: no two
      // addresses below share a name, and none leaves the folder.
      {"https://example.com", "example.com"},
      {"https://user:pw@example.com:8443", "example.com"},
      {"https://example.com/", "example.com"},
      {"https://example.com/dir/", "dir"},
      {"https://example.com?x=/evil", "example.com"},
      {"https://example.com#/evil", "example.com"},
      {"https://example.com/dir/.", "%2E"},
      {"https://example.com/dir/..", "%2E%2E"},
      {"https://example.com/dir/%2e%2E", "%2E%2E"},
      {"https://example.com/a%2Fb", "a%2Fb"},
      {"https://example.com/a%252Fb", "a%252Fb"},
      {"https://example.com/..%2F..%2Fetc%2Fpasswd", "..%2F..%2Fetc%2Fpasswd"},
      {"https://example.com/a\\b", "a%5Cb"},
      {"https://example.com/a%5Cb", "a%5Cb"},
      {"https://example.com/a%00b", "a%00b"},
      {"https://example.com/a%0Ab", "a%0Ab"},
      {"https://example.com/a%7Fb", "a%7Fb"},
      {"https://example.com/...x", "...x"},
      {"", "download"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(DefaultOutputName(c.url), c.expected) << c.url;
  }
}

}  // namespace
}  // namespace quern_cli
