#include "app/command_line_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/command_line.h"

namespace {

using Table = std::map<std::string, std::string>;

TEST(CommandLineParserTest, Grammar) {
  struct Case {
    const char* line;
    Table expected;
  };
  const Case cases[] = {
      {R"(C:\p\Setup.exe -a:"b c" -runasadmin)", {{"a", "b c"}, {"runasadmin", ""}}},
      {"prog -X:first /x:second", {{"x", "first"}}},
      {"prog /RunAsAdmin", {{"runasadmin", ""}}},
      {"prog -Dir:/Mixed/Case -silent", {{"dir", "/Mixed/Case"}, {"silent", ""}}},
      {"prog -empty: -next", {{"empty", ""}, {"next", ""}}},
      {"prog -last:", {{"last", ""}}},
      {"prog -q:\"unterminated value", {{"q", "unterminated value"}}},
      {"prog -v:tail", {{"v", "tail"}}},
      {"prog - -: -", {}},
      {"prog --help", {{"-help", ""}}},
      {"noswitches at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CommandLineParser parser;
    EXPECT_TRUE(parser.Parse(c.line));
    Table got = parser.entries();
    got.erase("prog");
    EXPECT_EQ(got, c.expected);
  }
}

TEST(CommandLineParserTest, LookupIsExactOnTheLowerCasedName) {
  CommandLineParser parser;
  parser.Parse("prog -SILENT -Dir:\"/a b/\"");
  EXPECT_TRUE(parser.Has("silent"));
  EXPECT_FALSE(parser.Has("SILENT"));
  EXPECT_EQ(parser.Get("dir"), "/a b/");
  EXPECT_EQ(parser.Get("missing"), "");
}

TEST(CommandLineParserTest, ValuesWithSpacesSurviveTheRebuiltCommandLine) {
  const char* argv[] = {"/opt/pelora installer/pelora-installer", "-silent",
                        "-dir:/home/u/my apps/Pelora/", "-runasadmin"};
  CommandLineParser parser;
  parser.Parse(platform::JoinCommandLine(4, argv));
  EXPECT_EQ(parser.Get("dir"), "/home/u/my apps/Pelora/");
  EXPECT_TRUE(parser.Has("silent"));
  EXPECT_TRUE(parser.Has("runasadmin"));
}

}  // namespace
