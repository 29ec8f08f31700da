/*
 * Tests how the program finds its own path, rebuilds a command line from its arguments and chooses
 * a default install folder. The first two only compare text, while the folder test changes
 * environment variables that the whole process shares. ScopedEnv limits each such change to a
 * scope, so one case does not leak into the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/command_line.h"
#include "platform/default_folder.h"
#include "platform/self_path.h"

namespace {

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SelfPathTest, NamesThisTestProgram) {
  std::string self = platform::SelfExecutablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self[0], '/');
  EXPECT_EQ(self.substr(self.rfind('/') + 1), "platform_installer_tests");
}

TEST(CommandLineTest, QuotesValuesWithSpaces) {
  struct Case {
    std::vector<const char*> argv;
    const char* line;
  };
  // Only the value after a switch's colon is quoted, and only when it has a space or opens with a
  // quote. So -v:a"b stays bare, while the value "x becomes """x": an opening quote, the doubled
  // one, x and a closing quote. In "-name value:with space" a space comes before the colon, so the
  // whole argument is quoted.
  const Case cases[] = {
      // The program path never opens a switch, so '/' and '-' quote it too.
      {{"/opt/p/pelora-installer", "-silent", "-dir:/a b/c/"},
       R"("/opt/p/pelora-installer" -silent -dir:"/a b/c/")"},
      {{"/opt/my apps/inst", "/x:plain", "loose arg"},
       R"("/opt/my apps/inst" /x:plain "loose arg")"},
      {{"p", "-name value:with space"}, R"(p "-name value:with space")"},
      {{"p"}, "p"},
      // A quote inside a quoted value is doubled; a value opening with one is quoted.
      {{"p", "-dir:/f/a\"x y"}, R"(p -dir:"/f/a""x y")"},
      {{"p", "-dir:\"x", "-v:a\"b", "say \"hi\""}, R"(p -dir:"""x" -v:a"b "say ""hi""")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::JoinCommandLine(static_cast<int>(c.argv.size()), c.argv.data()), c.line);
  }
}

TEST(DefaultFolderTest, DataFolderThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    const char* expected;
  };
  const Case cases[] = {
      {"/data/u", "/home/u", "/data/u/Programs/Pelora/"},
      {"/data/u/", "/home/u", "/data/u/Programs/Pelora/"},
      {std::nullopt, "/home/u", "/home/u/.local/share/Programs/Pelora/"},
      {"relative/ignored", "/home/u/", "/home/u/.local/share/Programs/Pelora/"},
  };
  for (const Case& c : cases) {
    // Both objects end with each pass, restoring the environment before the next case.
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(platform::DefaultInstallFolder(), c.expected);
  }
  // Neither variable: the account's home folder from the user database.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  std::string folder = platform::DefaultInstallFolder();
  // 8 is the length of "/Pelora/", so this compares the end of the path whatever the account's
  // home folder is.
  EXPECT_EQ(folder.substr(folder.size() - 8), "/Pelora/");
  EXPECT_EQ(folder.find("/.local/share/"), std::string::npos);
}

}  // namespace
