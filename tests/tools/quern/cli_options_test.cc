#include "tools/quern/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/quern/download_plan.h"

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
  EXPECT_EQ(options.urls, std::vector<std::string>{"https://example.com/dir/file.bin?x=1"});
  EXPECT_EQ(options.output, "");
  std::vector<DownloadJob> jobs;
  EXPECT_EQ(PlanDownloads(options, options.urls, &jobs), "");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].target, "file.bin");
  EXPECT_EQ(options.connections, 4);
  EXPECT_EQ(options.hash_kind, HashKind::kNone);
  EXPECT_EQ(options.max_speed, -1);
  EXPECT_EQ(options.low_speed_limit, -1);
  EXPECT_EQ(options.slice_size, 0);
  EXPECT_EQ(options.retries, -1);
  EXPECT_TRUE(options.headers.empty());
  EXPECT_FALSE(options.verbose);
  EXPECT_FALSE(options.quiet);
  EXPECT_FALSE(options.overwrite);
  EXPECT_FALSE(options.timestamping);
  EXPECT_FALSE(options.netrc);
  EXPECT_EQ(options.connect_timeout_ms, 0);
  EXPECT_EQ(options.max_time, 0);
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
  EXPECT_EQ(options.urls, std::vector<std::string>{"http://h/f"});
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

  // The names curl, wget and aria2c users reach for.
  CliOptions habits;
  ASSERT_EQ(Parse({"-i",
                   "list.txt",
                   "-d",
                   "dl",
                   "--limit-rate",
                   "100K",
                   "-U",
                   "agent/1",
                   "--proxy",
                   "http://p:3128",
                   "--connect-timeout",
                   "2.5",
                   "--max-time",
                   "60",
                   "--netrc-file",
                   ca,
                   "-N",
                   "--overwrite",
                   "-v",
                   "http://h/a",
                   "http://h/b"},
                  &habits)
                .status,
            ParseStatus::kRun);
  EXPECT_EQ(habits.urls, (std::vector<std::string>{"http://h/a", "http://h/b"}));
  EXPECT_EQ(habits.input_file, "list.txt");
  EXPECT_EQ(habits.directory, "dl");
  EXPECT_EQ(habits.max_speed, 100 * 1024);
  EXPECT_EQ(habits.user_agent, "agent/1");
  EXPECT_EQ(habits.proxy, "http://p:3128");
  EXPECT_EQ(habits.connect_timeout_ms, 2500);
  EXPECT_EQ(habits.max_time, 60);
  EXPECT_TRUE(habits.netrc);
  EXPECT_EQ(habits.netrc_file, ca);
  EXPECT_TRUE(habits.timestamping);
  EXPECT_TRUE(habits.overwrite);
  EXPECT_TRUE(habits.verbose);

  // -i alone needs no URL on the command line.
  CliOptions list_only;
  EXPECT_EQ(Parse({"-i", "-"}, &list_only).status, ParseStatus::kRun);
  EXPECT_TRUE(list_only.urls.empty());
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
  // Every exit status by class, for scripts.
  for (const char* status : {"  2 ", "  3 ", "  4 ", "  5 ", "  6 ", "  7 ", "  8 ", "  130 "}) {
    EXPECT_NE(help.text.find(status), std::string::npos) << status;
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
      {{"--connect-timeout", "0", "http://h/f"}, "connect-timeout"},
      {{"--max-time", "-1", "http://h/f"}, "max-time"},
      {{"--netrc-file", "/nonexistent/netrc", "http://h/f"}, "netrc-file"},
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
  EXPECT_EQ(options.urls, std::vector<std::string>{"http://h/file.iso"});
  EXPECT_EQ(options.headers.size(), 1u);
}

TEST(UrlListTest, OneUrlALineWithoutBlanksCommentsOrEmptyLines) {
  EXPECT_EQ(ParseUrlList("http://h/a\r\n\n  # a comment\n\thttp://h/b  \n#http://h/c\nhttp://h/d"),
            (std::vector<std::string>{"http://h/a", "http://h/b", "http://h/d"}));
  EXPECT_TRUE(ParseUrlList("").empty());
  EXPECT_TRUE(ParseUrlList("\n \n# only\n").empty());
}

}  // namespace
}  // namespace quern_cli
