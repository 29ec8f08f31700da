#include "telemetry/statistics.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

// A copy of sleep under the given file name, running until destroyed.
class NamedProcess {
 public:
  NamedProcess(const test_support::TempDir& dir, const std::string& name) : path_(dir.Join(name)) {
    std::filesystem::copy_file("/bin/sleep", path_);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    char* argv[] = {path_.data(), const_cast<char*>("30"), nullptr};
    // posix_spawn returns once the child runs the new program.
    if (::posix_spawn(&pid_, path_.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    EXPECT_GT(pid_, 0) << "could not start " << path_;
  }
  ~NamedProcess() { End(); }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

  void End() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

TEST(StatisticsTest, InstanceIsOneObjectWithTheKernelVersion) {
  Statistics& first = Statistics::Instance();
  EXPECT_EQ(&Statistics::Instance(), &first);
  // The release numbers as uname -r shows them, and product type 0.
  const std::string release = test_support::RunCommand("uname -r");
  std::smatch numbers;
  ASSERT_TRUE(std::regex_search(release, numbers, std::regex("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?")));
  const std::string expected = numbers[1].str() + "." + numbers[2].str() + "." +
                               (numbers[3].matched ? numbers[3].str() : "0") + ".0";
  EXPECT_EQ(first.osVersion, expected);
}

using SecurityScanTest = test_support::TempDirTest;

TEST_F(SecurityScanTest, WholeNamesWithoutLetterCaseSetFlagsThatStay) {
  Statistics stats;
  {
    NamedProcess near_miss(temp_, "avp.exe.bak");
    stats.ScanSecurityProducts();
    EXPECT_FALSE(stats.hasAvp);
  }
  {
    NamedProcess avp(temp_, "AVP.EXE");
    // Longer than the kernel's 15-character command name.
    NamedProcess avira(temp_, "Avira.ServiceHost.exe");
    stats.ScanSecurityProducts();
    EXPECT_TRUE(stats.hasAvp);
    EXPECT_TRUE(stats.hasAvira);
    EXPECT_FALSE(stats.has360 || stats.hasQqPc || stats.hasHips || stats.hasKsafe ||
                 stats.hasMcafee);
  }
  // Both have ended: a product seen once stays reported.
  stats.ScanSecurityProducts();
  EXPECT_TRUE(stats.hasAvp);
  EXPECT_TRUE(stats.hasAvira);
}

}  // namespace
