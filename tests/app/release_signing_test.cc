// The maker's offline signing step of the release service program, checked
// against the installer's own verification.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/package_signature.h"
#include "app/version_lookup.h"
#include "tests/support/temp_dir.h"
#include "tools/release-server/release_server.h"

namespace {

using test_support::ReadFile;
using test_support::RunCommand;
using test_support::WriteFile;

// Signs a small release list with a freshly generated Ed25519 key and checks the result with the
// installer's own PackageSignature. The fixture lays out the key pair, two packages and an
// unsigned list in one temporary folder. Signing, by library call or by the pelora-release-server
// program, rewrites that list in place, and Verify reads it back from disk, so a check sees
// whatever was signed last. The final test stands apart from the fixture and only runs the program
// for its usage texts and exit codes.
constexpr char kExpires[] = "2026-12-22T00:00:00Z";
// Exactly 7 days (604800 s) before kExpires. Verify passes this fixed time to CheckFile instead of
// reading the clock.
constexpr std::time_t kBefore = 1797292800;  // 2026-12-15T00:00:00Z

// gtest builds a new fixture for each test, so a signature or key from one test cannot leak into
// the next.
class ReleaseSigningTest : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFile(temp_.Join("stable-setup"), test_support::RandomBytes(70000, 3)));
    ASSERT_TRUE(WriteFile(temp_.Join("beta-setup"), test_support::RandomBytes(50000, 4)));
    int status = -1;
    // The public key is derived from release.key, so the order matters; && makes a failure of
    // either step show in the status.
    RunCommand("cd '" + temp_.path() +
                   "' && openssl genpkey -algorithm ed25519 -out release.key 2>&1 && "
                   "openssl pkey -in release.key -pubout -out release.pub 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    releases_ = temp_.Join("releases.json");
    // Neither entry has sha256, signature or expires yet. The extra etag on beta is there to show
    // that signing keeps fields it does not set.
    ASSERT_TRUE(WriteFile(releases_, R"({"channels":{
      "master":{"package":"stable-setup","newVer":"2.1.0"},
      "beta":{"package":"beta-setup","newVer":"2.2.0","etag":"kept as written"}}})"));
  }

  // An empty channels list means every channel in the file. The key is a file name inside the
  // temporary folder, which lets a test name a wrong or absent one.
  bool Sign(const std::vector<std::string>& channels, std::string* error,
            const std::string& key = "release.key") {
    std::vector<std::string> done;
    const bool ok = release_server::SignReleases(releases_, temp_.path(), temp_.Join(key), kExpires,
                                                 channels, &done, error);
    // Updated only on success, so after a failed call signed_ still holds the previous successful
    // result.
    if (ok) signed_ = done;
    return ok;
  }

  // The channel's entry as the service would answer it, through the installer's check.
  PackageCheck Verify(const std::string& channel, const std::string& as_channel) {
    // The channel must exist in the list: indexing an absent one yields null, and value() throws
    // on null.
    const nlohmann::json release = nlohmann::json::parse(ReadFile(releases_))["channels"][channel];
    VersionOutcome answer;
    // A missing field becomes an empty string instead of an exception; this is how an unsigned
    // entry reaches the check and comes back as kNoSignature.
    answer.sha256 = release.value("sha256", "");
    answer.signature = release.value("signature", "");
    answer.expires = release.value("expires", "");
    answer.version = release.value("newVer", "");
    const PackageSignature key(ReadFile(temp_.Join("release.pub")));
    const std::string package = temp_.Join(release.value("package", ""));
    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    // The entry and package come from channel, while as_channel is the one the check is told it is
    // for. With "beta" and "master" the file still matches its digest, so only the channel can
    // make the signature fail.
    const PackageCheck check = key.CheckFile(fd, answer, as_channel, kBefore, nullptr);
    ::close(fd);
    return check;
  }

  std::string releases_;
  std::vector<std::string> signed_;
};

TEST_F(ReleaseSigningTest, EachChannelIsSignedForItselfAndTheRestOfTheFileKept) {
  std::string error;
  ASSERT_TRUE(Sign({}, &error)) << error;
  EXPECT_EQ(signed_.size(), 2u);
  EXPECT_EQ(Verify("master", "master"), PackageCheck::kPassed);
  EXPECT_EQ(Verify("beta", "beta"), PackageCheck::kPassed);
  // A channel's signature replayed in another channel's answer.
  EXPECT_EQ(Verify("beta", "master"), PackageCheck::kBadSignature);
  const nlohmann::json written = nlohmann::json::parse(ReadFile(releases_));
  EXPECT_EQ(written["channels"]["beta"]["etag"], "kept as written");
  EXPECT_EQ(written["channels"]["master"]["expires"], kExpires);
  // Recomputed from the package itself, so the written digest is checked independently of the
  // signature.
  EXPECT_EQ(written["channels"]["master"]["sha256"],
            release_server::FileSha256(temp_.Join("stable-setup")));
}

TEST_F(ReleaseSigningTest, OnlyTheNamedChannels) {
  std::string error;
  ASSERT_TRUE(Sign({"beta"}, &error)) << error;
  EXPECT_EQ(signed_, std::vector<std::string>{"beta"});
  EXPECT_EQ(Verify("beta", "beta"), PackageCheck::kPassed);
  EXPECT_EQ(Verify("master", "master"), PackageCheck::kNoSignature);  // untouched, unsigned
}

TEST_F(ReleaseSigningTest, AFailureLeavesTheFileAsItWas) {
  const std::string before = ReadFile(releases_);
  struct Case {
    const char* name;
    std::vector<std::string> channels;
    std::string key;
    // Name of a package to move away while the case runs; empty leaves the packages alone.
    std::string packages_change;
    const char* error;
  };
  const Case cases[] = {
      {"unknown channel", {"nightly"}, "release.key", "", "no channel \"nightly\""},
      {"public key only", {}, "release.pub", "", "no Ed25519 private key"},
      {"missing key", {}, "none.key", "", "no Ed25519 private key"},
      {"missing package", {}, "release.key", "beta-setup", "cannot read the package"},
  };
  // Every case starts from the same unsigned list and full set of packages, so each must leave
  // both as it found them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string moved = temp_.Join("moved");
    if (!c.packages_change.empty()) {
      ASSERT_EQ(std::rename(temp_.Join(c.packages_change).c_str(), moved.c_str()), 0);
    }
    std::string error;
    // These checks are EXPECT rather than ASSERT so that a failing case still goes on to move its
    // package back below.
    EXPECT_FALSE(Sign(c.channels, &error, c.key));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // In the missing package case master's package is still readable, so this also shows that no
    // partly signed list is written.
    EXPECT_EQ(ReadFile(releases_), before);
    if (!c.packages_change.empty()) {
      ASSERT_EQ(std::rename(moved.c_str(), temp_.Join(c.packages_change).c_str()), 0);
    }
  }
}

// The command line of the same step, as scripts/demo runs it.
TEST_F(ReleaseSigningTest, TheSignCommandWritesTheReleaseList) {
  int status = -1;
  const std::string out = RunCommand(
      std::string(PELORA_BIN_DIR) + "/pelora-release-server sign --releases '" + releases_ +
          "' --packages '" + temp_.path() + "' --signing-key '" + temp_.Join("release.key") +
          "' --expires " + kExpires + " --channel master 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  // stderr is merged into the output, so the exact match also rules out any extra message.
  EXPECT_EQ(out, std::string("signed master until ") + kExpires + "\n");
  EXPECT_EQ(Verify("master", "master"), PackageCheck::kPassed);
  const std::string refused =
      RunCommand(std::string(PELORA_BIN_DIR) + "/pelora-release-server sign --releases '" +
                     releases_ + "' --packages '" + temp_.path() + "' --signing-key '" +
                     temp_.Join("release.key") + "' --expires 2026-12-22 2>&1",
                 &status);
  // A date without a time of day is refused as a usage error.
  EXPECT_EQ(status, 2) << refused;
}

// Without a validity asked for, a week; more than 30 days still signs, with a
// warning, whether asked for in days or as a time.
TEST_F(ReleaseSigningTest, TheSignCommandDefaultsToAWeekAndWarnsBeyondAMonth) {
  struct Case {
    std::string args;
    long days;  // -1: a fixed time
    bool warns;
  };
  const Case cases[] = {
      {"", 7, false},
      {"--valid-days 30", 30, false},
      {"--valid-days 31", 31, true},
      {"--expires 2099-01-01T00:00:00Z", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    int status = -1;
    // The program reads its own clock somewhere between before and after, so the expected expiry
    // is a range: with 7 days, from before + 604800 s to after + 604800 s.
    const std::time_t before = std::time(nullptr);
    const std::string out =
        RunCommand(std::string(PELORA_BIN_DIR) + "/pelora-release-server sign --releases '" +
                       releases_ + "' --packages '" + temp_.path() + "' --signing-key '" +
                       temp_.Join("release.key") + "' --channel master " + c.args + " 2>&1",
                   &status);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(status, 0) << out;
    const std::string marker = "signed master until ";
    const size_t at = out.find(marker);
    ASSERT_NE(at, std::string::npos) << out;
    // 20 is the length of a time such as 2099-01-01T00:00:00Z.
    const std::string until = out.substr(at + marker.size(), 20);
    if (c.days > 0) {
      // Comparing as text works because these UTC times have a fixed width and run from year to
      // second, so text order is time order.
      EXPECT_GE(until, release_server::Rfc3339Utc(before + c.days * 86400)) << out;
      EXPECT_LE(until, release_server::Rfc3339Utc(after + c.days * 86400)) << out;
    } else {
      EXPECT_EQ(until, "2099-01-01T00:00:00Z");
    }
    // The 30 and 31 day cases pin the limit: exactly 30 days stays silent, one more warns.
    EXPECT_EQ(out.find("warning: valid until") != std::string::npos, c.warns) << out;
    EXPECT_EQ(Verify("master", "master"), PackageCheck::kPassed);
  }
}

}  // namespace

namespace {

// The program's usage: each mode answers --help with its own text on stdout
// and exit 0; a wrong argument names itself on stderr with exit 2.
TEST(ReleaseServerProgramTest, HelpOfEachModeAndUsageErrors) {
  const std::string program = std::string(PELORA_BIN_DIR) + "/pelora-release-server";
  struct Case {
    std::string args;
    int status;
    const char* in_stdout;
    const char* in_stderr;
  } cases[] = {
      {"--help", 0, "usage: pelora-release-server sign", ""},
      {"sign --help", 0, "usage: pelora-release-server sign --releases FILE", ""},
      {"sign -h", 0, "The maker's offline step", ""},
      {"sign --bogus", 2, "", "unexpected argument --bogus"},
      {"sign --releases r.json", 2, "", "--packages is required"},
  };
  test_support::TempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    int status = -1;
    // Each run truncates err.txt, so the shared folder carries no message over from the case
    // before.
    const std::string out = RunCommand(
        "cd '" + temp.path() + "' && '" + program + "' " + c.args + " 2>err.txt", &status);
    EXPECT_EQ(status, c.status);
    // An empty in_stdout matches any output, since find("") returns 0; the error cases therefore
    // do not check stdout.
    EXPECT_NE(out.find(c.in_stdout), std::string::npos) << out;
    const std::string err = ReadFile(temp.Join("err.txt"));
    // Unlike stdout, an empty expectation here is strict: help must print nothing at all on
    // stderr.
    if (*c.in_stderr == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.in_stderr), std::string::npos) << err;
    }
  }
}

}  // namespace
