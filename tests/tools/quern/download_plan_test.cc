#include "tools/quern/download_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quern_cli {
namespace {

TEST(PlanDownloadsTest, TargetsFollowOutputAndFolder) {
  test_support::TempDir temp;
  const std::string folder = temp.Join("existing");
  ASSERT_EQ(test_support::RunCommand("mkdir '" + folder + "' && echo ok"), "ok\n");
  const std::vector<std::string> one = {"http://h/x/a.bin"};
  const std::vector<std::string> two = {"http://h/x/a.bin", "http://h/b.iso?q=1"};
  struct Case {
    const char* name;
    std::string output, directory;
    std::vector<std::string> urls;
    std::vector<std::string> targets;  // empty: refused
  } cases[] = {
      {"default name", "", "", two, {"a.bin", "b.iso"}},
      {"-d", "", "dl", two, {"dl/a.bin", "dl/b.iso"}},
      {"-o file", "f.out", "", one, {"f.out"}},
      {"-o file under -d", "f.out", "dl", one, {"dl/f.out"}},
      {"-o absolute ignores -d", temp.Join("f.out"), "dl", one, {temp.Join("f.out")}},
      {"-o existing folder", folder, "", two, {folder + "/a.bin", folder + "/b.iso"}},
      {"-o file with two URLs", "f.out", "", two, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliOptions options;
    options.output = c.output;
    options.directory = c.directory;
    std::vector<DownloadJob> jobs;
    const std::string error = PlanDownloads(options, c.urls, &jobs);
    if (c.targets.empty()) {
      EXPECT_NE(error.find("-o names one file"), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(error, "");
    ASSERT_EQ(jobs.size(), c.targets.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(jobs[i].url, c.urls[i]);
      EXPECT_EQ(jobs[i].target, c.targets[i]);
    }
  }
  std::vector<DownloadJob> jobs;
  EXPECT_NE(PlanDownloads(CliOptions(), {}, &jobs), "");
}

}  // namespace
}  // namespace quern_cli
