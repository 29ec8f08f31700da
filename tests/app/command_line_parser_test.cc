/*
 * Checks how a command line becomes a table of lower-cased switch names and their values. The
 * first tests give the parser literal lines. The later ones first build the line with the platform
 * helpers, from an argument vector or from a raw Windows line and its split form, so quoting and
 * parsing are tested as a pair. Each case uses a fresh parser, so no entries carry over between
 * cases.
 */
#include "app/command_line_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "tests/support/argv_switches.h"

namespace {

using Table = std::map<std::string, std::string>;

TEST(CommandLineParserTest, Grammar) {
  struct Case {
    const char* line;
    Table expected;
  };
  // In the second row both names lower to "x" and the first value stays. A quote that opens a
  // value groups text up to its closing quote, or to the end of the line if there is none. In a"b
  // the quote comes later, so it is kept as text and the space ends the value.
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
      // "" inside quotes is one quote; a quoted plain argument opens no switch.
      {R"(prog -d:"/a""x y" -n)", {{"d", "/a\"x y"}, {"n", ""}}},
      {R"("/opt/p-q/prog" "loose -dir:/evil/" -dir:/good/)", {{"dir", "/good/"}}},
      {R"(prog -v:a"b -w)", {{"v", "a\"b"}, {"w", ""}}},
      {R"(prog x"y -z)", {{"z", ""}}},  // a quote inside an argument is plain text
      {R"(prog "unterminated -z)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CommandLineParser parser;
    // Parsing succeeds even for lines with no switch or an unclosed quote.
    EXPECT_TRUE(parser.Parse(c.line));
    Table got = parser.entries();
    // Keeps the comparison to switches; erasing a name that is not in the table does nothing.
    got.erase("prog");
    EXPECT_EQ(got, c.expected);
  }
}

// Names are lowered while parsing, not on lookup, so callers must ask in lower case. Get gives
// empty text for a missing name, so Has is needed to tell absence from a switch without a value.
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
  // The array has no closing null, so the count must match its four elements.
  parser.Parse(platform::JoinCommandLine(4, argv));
  EXPECT_EQ(parser.Get("dir"), "/home/u/my apps/Pelora/");
  EXPECT_TRUE(parser.Has("silent"));
  EXPECT_TRUE(parser.Has("runasadmin"));
}

TEST(CommandLineParserTest, RebuiltCommandLineReadsBackAsGiven) {
  const std::vector<std::vector<std::string>> cases = {
      {"/opt/pelora installer/pelora-installer", "-silent", "-dir:/tmp/Pelora/a\"x y"},
      {"/usr/bin/pelora-installer", "-dir:\"/quoted at start/\"", "-runasadmin", "-handoff"},
      {"prog", "-dir:/a b/", "-DIR:/second/", "/Dir:/third/"},  // the first one wins
      {"prog", "\"-dir:/planted/\"", "-dir:/real/"},            // not a switch: starts with '"'
      {"prog", "loose -dir:/planted/ arg", "-dir:/real/"},
      {"prog", "-name with space:v", "-n:v"},
      {"prog", "-", "/", "", "-:x y", "--help", "-e:", "-q:\"\"\"", "-t:\t tab"},
      {"C:\\p\\Setup.exe", "-a:b\"c", "-x:\"", "-y:a\"\"b c"},
  };
  for (const auto& args : cases) {
    std::vector<const char*> argv;
    // Stores pointers into the strings of `args`, so the loop must bind by reference; a copy would
    // leave them dangling.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    const std::string line = platform::JoinCommandLine(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(line);
    CommandLineParser parser;
    parser.Parse(line);
    // Comparing whole tables catches a switch planted by bad quoting as well as a lost or altered
    // one.
    EXPECT_EQ(parser.entries(), test_support::SwitchesOf(args));
  }
  // The reported case: the whole folder, quote and space included.
  const char* argv[] = {"/p/pelora-installer", "-silent", "-dir:/tmp/Pelora/a\"x y"};
  CommandLineParser parser;
  parser.Parse(platform::JoinCommandLine(3, argv));
  EXPECT_EQ(parser.Get("dir"), "/tmp/Pelora/a\"x y");
}

// Windows command lines as cmd, PowerShell and the C runtime's callers write
// them, with how the runtime splits each: the switches read as meant.
TEST(CommandLineParserTest, WindowsLinesReadAsTheirWritersMeant) {
  struct Case {
    std::string raw;
    std::vector<std::string> split;  // CommandLineToArgvW's reading
    std::string dir;
  };
  const Case cases[] = {
      // cmd: the grammar's own form; the runtime would read C:\my apps\Pelora"
      {R"("C:\p\pelora-installer.exe" -silent -dir:"C:\my apps\Pelora\")",
       {R"(C:\p\pelora-installer.exe)", "-silent", R"(-dir:C:\my apps\Pelora")"},
       R"(C:\my apps\Pelora\)"},
      // PowerShell and CreateProcess callers quote the whole switch.
      {R"("C:\p\pelora-installer.exe" -silent "-dir:C:\my apps\Pelora\\")",
       {R"(C:\p\pelora-installer.exe)", "-silent", R"(-dir:C:\my apps\Pelora\)"},
       R"(C:\my apps\Pelora\)"},
      {R"("Z:\t\pelora-x\a.exe" -silent "-dir:Z:\安装 目录\Pelora")",
       {R"(Z:\t\pelora-x\a.exe)", "-silent", R"(-dir:Z:\安装 目录\Pelora)"},
       R"(Z:\安装 目录\Pelora)"},
      // A quoted plain argument plants no switch; the real one counts.
      {R"("C:\p\a.exe" -silent "x -dir:C:\planted" -dir:C:\real\)",
       {R"(C:\p\a.exe)", "-silent", R"(x -dir:C:\planted)", R"(-dir:C:\real\)"},
       R"(C:\real\)"},
      {R"(C:\p\a.exe -silent -dir:C:\Pelora\)",
       {R"(C:\p\a.exe)", "-silent", R"(-dir:C:\Pelora\)"},
       R"(C:\Pelora\)"},
  };
  for (const Case& c : cases) {
    CommandLineParser parser;
    // Neither form suffices alone. In the first row the split has lost the final backslash and
    // gained a quote, so the raw text must count. In the second the quote stands before the dash,
    // which opens no switch in the raw line, so the split must count.
    parser.Parse(platform::CommandLineForGrammar(c.raw, c.split));
    EXPECT_TRUE(parser.Has("silent")) << c.raw;
    EXPECT_EQ(parser.Get("dir"), c.dir) << c.raw;
  }
}

}  // namespace
