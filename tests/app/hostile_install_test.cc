// pelora-installer -silent against hostile set-ups on loopback: planted
// links, folders other users can change, and release answers that must not
// lead to a run. Each row checks that the victim file is untouched and what
// was (not) started. Crafted servers (tests/support) break the rules on
// purpose; the elevated copy is started as pkexec would start it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/folder_rules.h"
#include "app/install_flow.h"
#include "app/silent_installer.h"
#include "engine/hash/sha256.h"
#include "platform/file.h"
#include "tests/app/release_service_fixture.h"
#include "tests/support/programmable_server.h"
#include "tests/support/test_pki.h"
#include "tools/release-server/release_server.h"

namespace {

using test_support::FileExists;
using test_support::ProgrammableServer;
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

// An RFC 3339 UTC time `seconds` from now.
std::string TimeFromNow(long seconds) {
  const std::time_t when = std::time(nullptr) + seconds;
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Starts argv as pkexec would start the elevated copy: an environment of
// PATH only, and `handoff` ("NAME=VALUE" entries) on standard input.
pid_t SpawnElevated(const std::vector<std::string>& argv, const std::vector<std::string>& handoff,
                    const std::string& out_file, const std::string& err_file) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  char* environment[] = {path, nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  ::close(sockets[1]);
  std::string block;
  for (const std::string& entry : handoff) block += entry + '\0';
  block += '\0';
  platform::SendAll(sockets[0], block);
  ::close(sockets[0]);
  return rc == 0 ? pid : -1;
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
  // Further checks once the installer has ended (may be empty).
  std::function<void(HostileInstallTest&)> after = nullptr;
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
  // The service signs its answers on the fly with `key`.
  void SignAnswers(const std::string& key = "maker") {
    SetSigningKey(temp_.Join(key + ".key"));
  }
  std::string Temp(const std::string& name) const {
    return temp_.Join(name);
  }

  // Runs `plant` in a child process as a second user of the machine (made
  // for the tests when missing); skips when the tests do not run as root.
  void AsAnotherUser(const std::function<bool()>& plant) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    constexpr char kOther[] = "pelora-test-other";
    if (::getpwnam(kOther) == nullptr) {
      int status = -1;
      test_support::RunCommand(std::string("useradd --system --no-create-home --shell "
                                           "/usr/sbin/nologin ") +
                                   kOther + " 2>&1",
                               &status);
    }
    const passwd* other = ::getpwnam(kOther);
    ASSERT_NE(other, nullptr) << "cannot create the user " << kOther;
    const uid_t uid = other->pw_uid;
    const gid_t gid = other->pw_gid;
    // The second user must reach the shared folder.
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0711), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(9);
      ::_exit(plant() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "planting failed";
  }
  // A folder of root's that a followed link would lead into.
  void MakeVictimFolder() {
    ASSERT_EQ(::mkdir(temp_.Join("victim-dir").c_str(), 0755), 0);
  }
  std::string VictimFolderListing() {
    return test_support::RunCommand("ls -A '" + temp_.Join("victim-dir") + "'", nullptr);
  }
  void Release(const std::string& extra) {
    const std::string url =
        package_url_.empty() ? "" : R"(,"download_url":")" + package_url_ + R"(")";
    WriteReleases(std::string(R"({"channels":{"master":{"package":")") + kPackage +
                  R"(","newVer":"1.0.0")" + url + extra + "}}}");
  }
  std::string Signature(const std::string& key, const std::string& version,
                        const std::string& channel = "master",
                        const std::string& expires = TimeFromNow(86400)) {
    return release_server::SignWithKeyFile(
        key == "built-in" ? std::string(PELORA_FLOOR_KEY) : temp_.Join(key + ".key"),
        release_server::SignedReleaseText(sha256_, version, channel, expires));
  }
  // A release of `version` signed by `key` for `channel` until `expires`.
  void SignedRelease(const std::string& version, const std::string& channel,
                     const std::string& expires, const std::string& key = "maker") {
    WriteReleases(std::string(R"({"channels":{"master":{"package":")") + kPackage +
                  R"(","newVer":")" + version + R"(","sha256":")" + sha256_ + R"(","expires":")" +
                  expires + R"(","signature":")" + Signature(key, version, channel, expires) +
                  R"("}}})");
  }

  // The package server for the release: refuses ranges, sends the first GET
  // of the real package slowly and breaks it off late, and answers every
  // later GET with another package of the same length that differs only in
  // its first bytes (a script that would also write setup-ran.txt). A
  // digest taken along the first stream and continued on the retry is the
  // real package's; the file on disk is the other one.
  void ServeAnotherPackageOnRetry() {
    const std::string package = temp_.Join(std::string("packages/") + kPackage);
    const std::string tail = "exit 0\n" + test_support::RandomBytes(8 << 20, 5);
    const std::string real = ReadFile(package) + tail;
    ASSERT_TRUE(WriteFile(package, real));
    sha256_ = release_server::FileSha256(package);
    std::string other = "#!/bin/sh\ndir=${2#-D:}\necho swapped > \"${dir}setup-ran.txt\"\n";
    ASSERT_LT(other.size(), real.size() - tail.size());
    other.resize(real.size() - tail.size(), '#');
    other.back() = '\n';
    other += tail;
    auto gets = std::make_shared<std::atomic<int>>(0);
    crafted_ = std::make_unique<ProgrammableServer>(
        ProgrammableServer::Tls::kOn, [real, other, gets](const ProgrammableServer::Request& r) {
          const bool first = r.method == "GET" && gets->fetch_add(1) == 0;
          ProgrammableServer::Reply reply =
              ProgrammableServer::FileReply(first || r.method != "GET" ? real : other, r, false);
          if (first) {
            reply.close_after = static_cast<int64_t>(real.size() * 3 / 4);
            reply.rate = 16 << 20;  // time for the written bytes to be hashed along
          }
          return reply;
        });
    ASSERT_TRUE(crafted_->Start());
    package_url_ = crafted_->Url(std::string("/") + kPackage);
  }
  // An API service that trickles its answer, one byte a second.
  void StallTheApi() {
    crafted_ = std::make_unique<ProgrammableServer>(
        ProgrammableServer::Tls::kOn, [](const ProgrammableServer::Request&) {
          ProgrammableServer::Reply reply;
          reply.header_lines = {"Content-Type: application/json"};
          reply.body = R"({"status_code":1000,"data":{"download_url":"https://127.0.0.1:9/x"}})";
          reply.body += std::string(400, ' ');
          reply.rate = 1;
          return reply;
        });
    ASSERT_TRUE(crafted_->Start());
    api_override_ = crafted_->Url("");
  }
  // The run is the elevated copy, started as pkexec does, and handed the
  // user's settings: the API address, CA bundle, release key and runtime
  // folder of the user's choosing.
  void RunElevatedWithUserSettings() {
    elevated_ = true;
    runtime_ = temp_.Join("user-runtime");
    ASSERT_EQ(::mkdir(runtime_.c_str(), 0700), 0);
    // Links where a program run there would make its files.
    for (const char* name : {"dconf", "at-spi", "bus", "pelora.lock", "pelora.sock"}) {
      ASSERT_EQ(::symlink(temp_.Join("planted-target").c_str(), (runtime_ + "/" + name).c_str()),
                0);
    }
  }

  std::string folder_;
  std::string victim_;
  std::string sha256_;
  std::unique_ptr<ProgrammableServer> crafted_;
  std::string package_url_;   // the release's download_url when not empty
  std::string api_override_;  // the API service when not the release service
  bool elevated_ = false;
  std::string runtime_;  // the runtime folder handed to the elevated copy
  std::string program_ = "pelora-installer";
};

TEST_P(HostileInstallTest, VictimUntouchedAndOnlyTheCheckedPackageRuns) {
  const HostileCase& row = GetParam();
  row.setup(*this);
  if (HasFatalFailure() || IsSkipped()) return;
  StartServer();
  if (!api_override_.empty()) SetEnv("PELORA_API_BASE", api_override_);
  const std::string program = std::string(PELORA_BIN_DIR) + "/" + program_;
  // Every line follows the locale: a row's reason is read in its own language.
  const std::string because = row.because;
  const bool english = std::all_of(because.begin(), because.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string lang = english ? "en_US.UTF-8" : "C.UTF-8";
  pid_t pid;
  if (elevated_) {
    pid = SpawnElevated(
        {program, "-runasadmin", "-silent", "-dir:" + folder_, "-handoff"},
        {"PELORA_API_BASE=" + base_, "PELORA_CA_BUNDLE=" + test_support::TestPki::Get().ca_file,
         "PELORA_PACKAGE_KEY=" + temp_.Join("stranger.pub"), "PELORA_DEBUG=1",
         "XDG_RUNTIME_DIR=" + runtime_, "LANG=" + lang},
        temp_.Join("installer.out"), temp_.Join("installer.log"));
  } else {
    SetEnv("LANG", lang);
    SetEnv("LANGUAGE", "");
    pid = app_test::Spawn({program, "-silent", "-dir:" + folder_}, temp_.Join("installer.out"),
                          temp_.Join("installer.log"));
  }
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
  if (row.after) row.after(*this);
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
     kSilentSetupStarted, true, "Setup started: "},
    // The engine's own files beside the package are written afresh, never
    // through a link found at their names.
    {"LinkAtTheEngineTempFile",
     [](HostileInstallTest& t) {
       t.MakeFolder(0755);
       t.Plant(std::string(kPackage) + ".quern");
       t.Release("");
     },
     kSilentSetupStarted, true, "Setup started: "},
    {"LinkAtTheEngineIndexFile",
     [](HostileInstallTest& t) {
       t.MakeFolder(0755);
       t.Plant(std::string(kPackage) + ".efdindex");
       t.Release("");
     },
     kSilentSetupStarted, true, "Setup started: "},
    // The same plants by a second user: the shared folder is sticky and open
    // to all, as /tmp is, and the second user's link stands where the
    // install folder would be.
    {"AnotherUsersLinkAsTheFolder",
     [](HostileInstallTest& t) {
       t.MakeVictimFolder();
       ASSERT_EQ(::chmod(t.Temp("shared").c_str(), 01777), 0);
       const std::string target = t.Temp("victim-dir");
       const std::string link = t.Temp("shared/Pelora");
       t.AsAnotherUser([&] { return ::symlink(target.c_str(), link.c_str()) == 0; });
       t.Release("");
     },
     kSilentFolderRefused, false,
     "Folder: ", [](HostileInstallTest& t) { EXPECT_EQ(t.VictimFolderListing(), ""); }},
    // The second user made the install folder beforehand and planted links in it.
    {"AnotherUsersFolderWithLinks",
     [](HostileInstallTest& t) {
       ASSERT_EQ(::chmod(t.Temp("shared").c_str(), 01777), 0);
       const std::string folder = t.folder_;
       const std::string victim = t.victim_;
       t.AsAnotherUser([&] {
         return ::mkdir(folder.c_str(), 0755) == 0 &&
                ::symlink(victim.c_str(), (folder + kProbeName).c_str()) == 0 &&
                ::symlink(victim.c_str(), (folder + kPackage).c_str()) == 0;
       });
       t.Release("");
     },
     kSilentFolderRefused, false, kFolderUnsafeText},
    // The folder is root's but open to all (sticky); the second user's links
    // wait at the probe file and the package path.
    {"AnotherUsersLinksInAStickyFolder",
     [](HostileInstallTest& t) {
       t.MakeFolder(01777);
       const std::string folder = t.folder_;
       const std::string victim = t.victim_;
       t.AsAnotherUser([&] {
         return ::symlink(victim.c_str(), (folder + kProbeName).c_str()) == 0 &&
                ::symlink(victim.c_str(), (folder + kPackage).c_str()) == 0;
       });
       t.Release("");
     },
     kSilentFolderRefused, false, kFolderUnsafeText},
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
       t.Release(R"(,"expires":")" + TimeFromNow(86400) + R"(","signature":")" +
                 std::string(86, 'A') + R"(==")");
     },
     kSilentDownloadFailed, false, "signature does not verify"},
    {"RightDigestSignedByAnotherKey",
     [](HostileInstallTest& t) {
       t.UseKey();
       const std::string until = TimeFromNow(86400);
       t.Release(R"(,"sha256":")" + t.sha256_ + R"(","expires":")" + until + R"(","signature":")" +
                 t.Signature("stranger", "1.0.0", "master", until) + R"(")");
     },
     kSilentDownloadFailed, false, "signature does not verify"},
    {"SignatureOfAnotherVersion",
     [](HostileInstallTest& t) {
       t.UseKey();
       const std::string until = TimeFromNow(86400);
       t.Release(R"(,"expires":")" + until + R"(","signature":")" +
                 t.Signature("maker", "0.9.0", "master", until) + R"(")");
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
     kSilentSetupStarted, true, "Setup started: "},
    // The engine's streamed digest is fooled by a retried stream; the check
    // before the start reads every byte itself.
    {"SwappedPackageOnARetriedStream",
     [](HostileInstallTest& t) {
       t.ServeAnotherPackageOnRetry();
       t.UseKey();
       t.SignAnswers();
       t.Release("");
     },
     kSilentDownloadFailed, false, "HASH_VERIFY_NOT_PASS"},
    {"SwappedPackageOnARetriedStreamUnsigned",
     [](HostileInstallTest& t) {
       t.ServeAnotherPackageOnRetry();
       t.Release("");
     },
     kSilentDownloadFailed, false, "HASH_VERIFY_NOT_PASS"},
    // A valid signature replayed where it was not meant for.
    {"SignedForAnotherChannel",
     [](HostileInstallTest& t) {
       t.UseKey();
       t.SignedRelease("1.0.0", "beta", TimeFromNow(86400));
     },
     kSilentDownloadFailed, false, "signature does not verify"},
    {"SignedAnswerPastItsExpiry",
     [](HostileInstallTest& t) {
       t.UseKey();
       t.SignedRelease("1.0.0", "master", TimeFromNow(-60));
     },
     kSilentDownloadFailed, false, "clock may be wrong"},
    {"SignedAnswerWithoutExpiry",
     [](HostileInstallTest& t) {
       t.UseKey();
       t.Release(R"(,"sha256":")" + t.sha256_ + R"(","signature":")" +
                 t.Signature("maker", "1.0.0", "master", "") + R"(")");
     },
     kSilentDownloadFailed, false, "expires"},
    // A maker's build: a key built in and a floor of 1.10.0. Versions compare
    // as numbers, so 1.9.10 is below.
    {"SignedVersionBelowTheFloor",
     [](HostileInstallTest& t) {
       t.program_ = "pelora-installer-floor-test";
       t.SignedRelease("1.9.10", "master", TimeFromNow(86400), "built-in");
     },
     kSilentDownloadFailed, false, "below the lowest version"},
    {"SignedVersionAtTheFloorInstalls",
     [](HostileInstallTest& t) {
       t.program_ = "pelora-installer-floor-test";
       t.SignedRelease("1.10.0", "master", TimeFromNow(86400), "built-in");
     },
     kSilentSetupStarted, true, "Setup started: "},
    // The environment's key never replaces one built in.
    {"EnvironmentKeyBesideABuiltInOne",
     [](HostileInstallTest& t) {
       t.program_ = "pelora-installer-floor-test";
       t.UseKey();
       t.SignedRelease("1.10.0", "master", TimeFromNow(86400), "maker");
     },
     kSilentDownloadFailed, false, "signature does not verify"},
    {"SignedWithExpiryInstalls",
     [](HostileInstallTest& t) {
       t.UseKey();
       t.SignedRelease("1.0.0", "master", TimeFromNow(86400));
     },
     kSilentSetupStarted, true, "Setup started: "},
    // An address that would be cut short at a NUL, or split a header or a
    // log line, is a failed lookup.
    {"NulInThePackageAddress",
     [](HostileInstallTest& t) {
       t.package_url_ = std::string("https://127.0.0.1:9/packages/") + kPackage + "\\u0000.txt";
       t.Release("");
     },
     kSilentLookupFailed, false, kLookupFailedText},
    {"LineBreakInThePackageAddress",
     [](HostileInstallTest& t) {
       t.package_url_ = std::string("https://127.0.0.1:9/packages/") + kPackage + "\\r\\nX: y";
       t.Release("");
     },
     kSilentLookupFailed, false, kLookupFailedText},
    // An API service that never finishes its answer is a failed lookup.
    {"StalledApiService",
     [](HostileInstallTest& t) {
       t.StallTheApi();
       t.Release("");
     },
     kSilentLookupFailed, false, kLookupFailedText},
    // The root copy takes no setting of the user's: with the built-in
    // address and trust, the user's service and key are never asked.
    {"ElevatedCopyHandedTheUsersKeyServiceAndTrust",
     [](HostileInstallTest& t) {
       t.RunElevatedWithUserSettings();
       t.SignAnswers("stranger");
       t.Release("");
     },
     kSilentLookupFailed, false, kLookupFailedText,
     [](HostileInstallTest& t) {
       EXPECT_EQ(ReadFile(t.Temp("server.log")).find("/api/version"), std::string::npos);
       EXPECT_FALSE(FileExists(t.Temp("planted-target")));
       EXPECT_EQ(
           test_support::RunCommand("ls -A '" + t.runtime_ + "' | sort | tr '\\n' ' '", nullptr),
           "at-spi bus dconf pelora.lock pelora.sock ");
     }},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostileInstallTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
