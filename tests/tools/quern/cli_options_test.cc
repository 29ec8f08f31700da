#include "tools/quern/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quern_cli {
namespace {

ParseOutcome Parse(const std::vector<std::string>& arguments, CliOptions* options) {
  std::vector<const char*> argv = {"quern"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), "quern 9.9", options);
}

TEST(ParseCommandLineTest, DefaultsForABareUrl) {
  CliOptions options;
  ParseOutcome outcome = Parse({"https://example.com/dir/file.bin?x=1"}, &options);
  ASSERT_EQ(outcome.status, ParseStatus::kRun) << outcome.text;
  EXPECT_EQ(options.url, "https://example.com/dir/file.bin?x=1");
  EXPECT_EQ(options.output, "file.bin");
  EXPECT_EQ(options.connections, 4);
  EXPECT_EQ(options.hash_kind, HashKind::kNone);
  EXPECT_EQ(options.max_speed, -1);
  EXPECT_EQ(options.low_speed_limit, -1);
  EXPECT_EQ(options.slice_size, 0);
  EXPECT_EQ(options.retries, -1);
  EXPECT_TRUE(options.headers.empty());
  EXPECT_FALSE(options.verbose);
  EXPECT_FALSE(options.quiet);
}

TEST(ParseCommandLineTest, EveryOptionReachesItsField) {
  test_support::TempDir temp;
  std::string ca = temp.Join("ca.pem");
  ASSERT_TRUE(test_support::WriteFile(ca, "pem"));
  CliOptions options;
  ParseOutcome outcome = Parse({"-o",
                                "out.bin",
                                "-x",
                                "16",
                                "--sha256",
                                "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
                                "--max-speed",
                                "2M",
                                "--low-speed",
                                "10K:30",
                                "--header",
                                "X-One: 1",
                                "--header",
                                "X-Two:  two ",
                                "--ca-file",
                                ca,
                                "--proxy-ca-file",
                                ca,
                                "--slice-size",
                                "1G",
                                "--retries",
                                "5",
                                "--verbose",
                                "http://h/f"},
                               &options);
  ASSERT_EQ(outcome.status, ParseStatus::kRun) << outcome.text;
  EXPECT_EQ(options.url, "http://h/f");
  EXPECT_EQ(options.output, "out.bin");
  EXPECT_EQ(options.connections, 16);
  EXPECT_EQ(options.hash_kind, HashKind::kSha256);
  EXPECT_EQ(options.hash_value, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(options.max_speed, 2 * 1048576);
  EXPECT_EQ(options.low_speed_limit, 10240);
  EXPECT_EQ(options.low_speed_time, 30);
  EXPECT_EQ(options.headers,
            (std::map<std::string, std::string>{{"X-One", "1"}, {"X-Two", "two"}}));
  EXPECT_EQ(options.ca_file, ca);
  EXPECT_EQ(options.proxy_ca_file, ca);
  EXPECT_EQ(options.slice_size, int64_t{1} << 30);
  EXPECT_EQ(options.retries, 5);
  EXPECT_TRUE(options.verbose);

  CliOptions quiet;
  ASSERT_EQ(Parse({"--crc32", "CBF43926", "-q", "http://h/f"}, &quiet).status, ParseStatus::kRun);
  EXPECT_EQ(quiet.hash_kind, HashKind::kCrc32);
  EXPECT_EQ(quiet.hash_value, "cbf43926");
  EXPECT_TRUE(quiet.quiet);
}

TEST(ParseCommandLineTest, HelpAndVersionExitWithTheirText) {
  CliOptions options;
  ParseOutcome help = Parse({"--help"}, &options);
  EXPECT_EQ(help.status, ParseStatus::kExit);
  for (const char* option :
       {"--output", "--connections", "--md5", "--sha1", "--sha256", "--crc32", "--max-speed",
        "--low-speed", "--header", "--ca-file", "--proxy-ca-file", "--slice-size", "--retries",
        "--verbose", "--quiet", "--version"}) {
    EXPECT_NE(help.text.find(option), std::string::npos) << option;
  }
  ParseOutcome version = Parse({"--version"}, &options);
  EXPECT_EQ(version.status, ParseStatus::kExit);
  EXPECT_EQ(version.text, "quern 9.9\n");
}

TEST(ParseCommandLineTest, RefusesBadUsageWithAReason) {
  struct {
    std::vector<std::string> arguments;
    const char* reason;  // part of the message
  } cases[] = {
      {{}, "URL"},
      {{"-x", "0", "http://h/f"}, "connections"},
      {{"-x", "101", "http://h/f"}, "connections"},
      {{"--md5", "abc", "http://h/f"}, "32 hex digits"},
      {{"--sha1", "0123", "http://h/f"}, "40 hex digits"},
      {{"--md5", "d41d8cd98f00b204e9800998ecf8427e", "--crc32", "cbf43926", "http://h/f"},
       "excludes"},
      {{"--max-speed", "fast", "http://h/f"}, "--max-speed"},
      {{"--max-speed", "4G", "http://h/f"}, "--max-speed"},
      {{"--low-speed", "10K", "http://h/f"}, "--low-speed"},
      {{"--header", "NoColon", "http://h/f"}, "--header"},
      {{"--slice-size", "0", "http://h/f"}, "--slice-size"},
      {{"--retries", "-1", "http://h/f"}, "retries"},
      {{"--ca-file", "/nonexistent/ca.pem", "http://h/f"}, "ca-file"},
      {{"-q", "--verbose", "http://h/f"}, "excludes"},
      {{"--bogus", "http://h/f"}, "bogus"},
      {{"http://h/f", "http://h/g"}, "http://h/g"},
  };
  for (const auto& c : cases) {
    CliOptions options;
    ParseOutcome outcome = Parse(c.arguments, &options);
    EXPECT_EQ(outcome.status, ParseStatus::kFailure) << c.reason;
    EXPECT_NE(outcome.text.find(c.reason), std::string::npos) << outcome.text;
    EXPECT_EQ(outcome.text.rfind("quern: ", 0), 0u) << outcome.text;
  }
}

TEST(ParseCommandLineTest, HeaderTakesOneValueSoTheUrlIsNotSwallowed) {
  CliOptions options;
  ParseOutcome outcome = Parse({"--header", "X-A: 1", "http://h/file.iso"}, &options);
  ASSERT_EQ(outcome.status, ParseStatus::kRun) << outcome.text;
  EXPECT_EQ(options.url, "http://h/file.iso");
  EXPECT_EQ(options.output, "file.iso");
  EXPECT_EQ(options.headers.size(), 1u);
}

}  // namespace
}  // namespace quern_cli
