#include "app/package_naming.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(PackageNamingTest, NameFromTheAddress) {
  struct Case {
    std::string url;
    std::string name;
  };
  const Case cases[] = {
      {"https://cdn.example/files/pkg_1.2.exe", "pkg_1.2.exe"},
      // The query and fragment carry tokens: never part of a name on disk.
      {"https://cdn.example/files/pkg.exe?sig=a%2Fb", "pkg.exe"},
      {"https://cdn.example/files/pkg.exe?token=SECRET#x", "pkg.exe"},
      {"https://cdn.example/files/pkg.exe#SECRET", "pkg.exe"},
      {"https://cdn.example/files/pkg.exe?next=/other/x.exe", "pkg.exe"},
      {"https://cdn.example/files/?token=SECRET", "Setup.exe"},
      {"https://cdn.example/files/p%20k.exe", "p%20k.exe"},  // raw, undecoded
      {"https://cdn.example/files/", "Setup.exe"},
      {"no-slash-at-all", "Setup.exe"},
      {"", "Setup.exe"},
      // Names that could leave the install folder.
      {"https://cdn.example/files/..", "Setup.exe"},
      {"https://cdn.example/files/.", "Setup.exe"},
      {"https://cdn.example/files/..\\..\\evil.exe", "Setup.exe"},
      {std::string("https://cdn.example/a\0b.exe", 27), "Setup.exe"},
      {"https://cdn.example/files/%2E%2E%2Fevil", "%2E%2E%2Fevil"},  // stays one plain name
      // A long query is no part of the name, and a name past the file
      // system's limit on one name gives way (the engine's ".efdindex" must
      // still fit beside it).
      {"https://cdn.example/p.exe?token=" + std::string(300, 'q'), "p.exe"},
      {"https://cdn.example/" + std::string(246, 'n'), std::string(246, 'n')},
      {"https://cdn.example/" + std::string(247, 'n'), "Setup.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackageFileName(c.url), c.name) << c.url;
  }
}

class PackagePathTest : public test_support::TempDirTest {};

TEST_F(PackagePathTest, ExistingFileGivesTheTimedName) {
  std::string dir = temp_.path() + "/";
  EXPECT_EQ(PackagePath(dir, "https://x/Setup.exe", "master", 1700000000), dir + "Setup.exe");
  ASSERT_TRUE(test_support::WriteFile(dir + "Setup.exe", "old"));
  EXPECT_EQ(PackagePath(dir, "https://x/Setup.exe", "master", 1700000000),
            dir + "Pelora1700000000_master_newest.exe");
  EXPECT_EQ(PackagePath(dir, "https://x/", "web01", 1700000001),
            dir + "Pelora1700000001_web01_newest.exe");
  EXPECT_EQ(PackagePath("", "https://x/p.exe", "master", 5), "p.exe");
}

TEST_F(PackagePathTest, NamesStayWithinTheFolderLimit) {
  const std::string dir = temp_.path() + "/";
  ASSERT_EQ(PackageNameLimit(dir), 255u - kPackageSuffixRoom);  // tmpfs, ext4: 255
  EXPECT_EQ(PackagePath(dir, "https://x/" + std::string(400, 'a'), "master", 7), dir + "Setup.exe");
  // The timed name drops a channel too long to fit.
  ASSERT_TRUE(test_support::WriteFile(dir + "Setup.exe", "old"));
  std::string channel;
  for (int i = 0; i < 99; ++i) channel += "渠";
  EXPECT_EQ(PackagePath(dir, "https://x/", channel, 8), dir + "Pelora8_newest.exe");
}

}  // namespace
