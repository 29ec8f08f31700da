// pelora-installer -silent against hostile set-ups on loopback: planted
// links, folders other users can change, and release answers that must not
// lead to a run. Each row checks that the victim file is untouched and what
// was (not) started.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/folder_rules.h"
#include "app/install_flow.h"
#include "app/silent_installer.h"
#include "engine/sha256.h"
#include "tests/app/release_service_fixture.h"
#include "tools/release-server/release_server.h"

namespace {

using test_support::FileExists;
using test_support::ReadFile;
using test_support::WriteFile;

constexpr char kProbeName[] = "C42A35FC41A845E7934BB6363DF8BE78.dat";
constexpr char kPackage[] = "pelora-setup.sh";
constexpr char kVictimText[] = "the victim's own file\n";

// An Ed25519 key pair as PEM files: private `base`.key, public `base`.pub.
bool MakeKeyPair(const std::string& base) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> priv(BIO_new_file((base + ".key").c_str(), "w"),
                                                 BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> pub(BIO_new_file((base + ".pub").c_str(), "w"),
                                                BIO_free);
  return priv && pub &&
         PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
             1 &&
         PEM_write_bio_PUBKEY(pub.get(), key.get()) == 1;
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

class HostileInstallTest;

struct HostileCase {
  const char* name;
  // Prepares the world: the releases file, plants, the key setting.
  std::function<void(HostileInstallTest&)> setup;
  int exit_status;
  bool setup_runs;      // the real package's setup is expected to run
  const char* because;  // a line of the installer's output that says why
};

class HostileInstallTest : public app_test::ReleaseServiceFixture,
                           public ::testing::WithParamInterface<HostileCase> {
 public:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "end-to-end runs are left out under ThreadSanitizer";
#endif
    app_test::ReleaseServiceFixture::SetUp();
    if (HasFatalFailure()) return;
    folder_ = temp_.Join("shared/Pelora/");
    ASSERT_EQ(::mkdir(temp_.Join("shared").c_str(), 0755), 0);
    victim_ = temp_.Join("victim.txt");
    ASSERT_TRUE(WriteFile(victim_, kVictimText));
    ASSERT_EQ(::chmod(victim_.c_str(), 0644), 0);
    AddRecordingPackage(kPackage);
    ASSERT_TRUE(MakeKeyPair(temp_.Join("maker")));
    ASSERT_TRUE(MakeKeyPair(temp_.Join("stranger")));
    sha256_ = release_server::FileSha256(temp_.Join(std::string("packages/") + kPackage));
    ASSERT_EQ(sha256_.size(), 64u);
  }

  // The install folder made beforehand (as another user would), with `mode`.
  void MakeFolder(mode_t mode) {
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), mode), 0);
  }
  void Plant(const std::string& name) {
    ASSERT_EQ(::symlink(victim_.c_str(), (folder_ + name).c_str()), 0);
  }
  void UseKey() {
    SetEnv("PELORA_PACKAGE_KEY", temp_.Join("maker.pub"));
  }
  void SignAnswers() {
    SetSigningKey(temp_.Join("maker.key"));
  }
  void Release(const std::string& extra) {
    WriteReleases(std::string(R"({"channels":{"master":{"package":")") + kPackage +
                  R"(","newVer":"1.0.0")" + extra + "}}}");
  }
  std::string Signature(const std::string& key, const std::string& version) {
    return release_server::SignWithKeyFile(temp_.Join(key + ".key"),
                                           release_server::SignedReleaseText(sha256_, version));
  }

  std::string folder_;
  std::string victim_;
  std::string sha256_;
};

TEST_P(HostileInstallTest, VictimUntouchedAndOnlyTheCheckedPackageRuns) {
  const HostileCase& row = GetParam();
  row.setup(*this);
  if (HasFatalFailure() || IsSkipped()) return;
  StartServer();
  const pid_t pid = app_test::Spawn(
      {std::string(PELORA_BIN_DIR) + "/pelora-installer", "-silent", "-dir:" + folder_},
      temp_.Join("installer.out"), temp_.Join("installer.log"));
  ASSERT_GT(pid, 0);
  const std::string log = [&] {
    EXPECT_EQ(app_test::WaitExit(pid), row.exit_status);
    return ReadFile(temp_.Join("installer.log"));
  }();
  SCOPED_TRACE(log);

  EXPECT_NE(log.find(row.because), std::string::npos) << row.because;
  EXPECT_EQ(ReadFile(victim_), kVictimText);
  EXPECT_EQ(ModeOf(victim_) & 07777, 0644u);
  if (row.setup_runs) {
    ASSERT_TRUE(app_test::Eventually([&] { return !ReadFile(folder_ + "setup-ran.txt").empty(); }));
    EXPECT_EQ(ReadFile(folder_ + "setup-ran.txt"), "-A\n-D:" + folder_ + "\n");
  } else {
    // A setup started in the background would write within moments.
    usleep(300 * 1000);
    EXPECT_FALSE(FileExists(folder_ + "setup-ran.txt"));
    // Nothing refused is left to be run by hand.
    const mode_t package = ModeOf(folder_ + kPackage);
    EXPECT_TRUE(package == 0 || S_ISLNK(package) || (package & 0111) == 0) << std::oct << package;
  }
}

const HostileCase kCases[] = {
    {"WorldWritableFolderWithPlantedLinks",
     [](HostileInstallTest& t) {
       t.MakeFolder(0777);
       t.Plant(kProbeName);
       t.Plant(kPackage);
       t.Release("");
     },
     kSilentFolderRefused, false, kFolderUnsafeText},
    {"FolderOfAnotherUser",
     [](HostileInstallTest& t) {
       if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
       t.MakeFolder(0755);
       ASSERT_EQ(::chown(t.folder_.c_str(), 65534, 65534), 0);
       t.Release("");
     },
     kSilentFolderRefused, false, kFolderUnsafeText},
    {"LinkAtTheProbeFile",
     [](HostileInstallTest& t) {
       t.MakeFolder(0755);
       t.Plant(kProbeName);
       t.Release("");
     },
     kSilentFolderRefused, false, kFolderNotWritableText},
    // The package is saved under another name beside the link; only it runs.
    {"LinkAtThePackagePath",
     [](HostileInstallTest& t) {
       t.MakeFolder(0755);
       t.Plant(kPackage);
       t.Release("");
     },
     kSilentSetupStarted, true, "setup started"},
    // The engine's own files beside the package are written afresh, never
    // through a link found at their names.
    {"LinkAtTheEngineTempFile",
     [](HostileInstallTest& t) {
       t.MakeFolder(0755);
       t.Plant(std::string(kPackage) + ".quern");
       t.Release("");
     },
     kSilentSetupStarted, true, "setup started"},
    {"LinkAtTheEngineIndexFile",
     [](HostileInstallTest& t) {
       t.MakeFolder(0755);
       t.Plant(std::string(kPackage) + ".efdindex");
       t.Release("");
     },
     kSilentSetupStarted, true, "setup started"},
    {"AnswerWithoutDigest", [](HostileInstallTest& t) { t.Release(R"(,"etag":"")"); },
     kSilentDownloadFailed, false, "names no digest"},
    {"KeySetAnswerUnsigned",
     [](HostileInstallTest& t) {
       t.UseKey();
       t.Release("");
     },
     kSilentDownloadFailed, false, "carries no signature"},
    {"WrongSignature",
     [](HostileInstallTest& t) {
       t.UseKey();
       t.Release(R"(,"signature":")" + std::string(86, 'A') + R"(==")");
     },
     kSilentDownloadFailed, false, "signature does not verify"},
    {"RightDigestSignedByAnotherKey",
     [](HostileInstallTest& t) {
       t.UseKey();
       t.Release(R"(,"sha256":")" + t.sha256_ + R"(","signature":")" +
                 t.Signature("stranger", "1.0.0") + R"(")");
     },
     kSilentDownloadFailed, false, "signature does not verify"},
    {"SignatureOfAnotherVersion",
     [](HostileInstallTest& t) {
       t.UseKey();
       t.Release(R"(,"signature":")" + t.Signature("maker", "0.9.0") + R"(")");
     },
     kSilentDownloadFailed, false, "signature does not verify"},
    {"PlainHttpPackageAddress",
     [](HostileInstallTest& t) {
       t.Release(std::string(R"(,"download_url":"http://127.0.0.1:9/packages/)") + kPackage +
                 R"(")");
     },
     kSilentLookupFailed, false, kLookupFailedText},
    {"RightSignatureInstalls",
     [](HostileInstallTest& t) {
       t.UseKey();
       t.SignAnswers();
       t.Release("");
     },
     kSilentSetupStarted, true, "setup started"},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostileInstallTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
