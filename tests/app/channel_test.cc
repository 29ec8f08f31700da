#include "app/channel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ChannelTest, TextBetweenTheFirstTwoUnderscores) {
  struct Case {
    std::string path;
    std::string channel;
  };
  const Case cases[] = {
      {"/opt/Setup_web01_1.0.3.exe", "web01"},
      {"Setup_web01_1.0.3", "web01"},  // only the last dot part is an extension
      {"/opt/Setup_web01.exe", ""},
      {"/opt/Setup__x.exe", ""},
      {"/opt/pelora-installer", ""},
      {"/opt/dir_with_underscores/pelora-installer", ""},  // only the file name counts
      {"/opt/a_b_c_d", "b"},
      {"/opt/Setup_渠道_1.exe", "渠道"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChannelFromPath(c.path), c.channel) << c.path;
  }
}

TEST(ChannelTest, LongSegmentIsCutAt99Characters) {
  std::string segment(150, 'x');
  EXPECT_EQ(ChannelFromPath("/opt/Setup_" + segment + "_1.exe"), std::string(99, 'x'));
  // Characters, not bytes: a multi-byte character is never split.
  std::string wide;
  for (int i = 0; i < 120; ++i) wide += "渠";
  std::string expected;
  for (int i = 0; i < 99; ++i) expected += "渠";
  EXPECT_EQ(ChannelFromPath("Setup_" + wide + "_1.exe"), expected);
}

}  // namespace
