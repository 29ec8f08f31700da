// pelora-installer -silent end to end against pelora-release-server on loopback.
#include <gtest/gtest.h>
#include <json/json.h>
#include <locale.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/elevated_session.h"
#include "app/folder_rules.h"
#include "app/install_flow.h"
#include "app/installer_main.h"
#include "app/silent_installer.h"
#include "platform/elevation.h"
#include "platform/single_instance.h"
#include "tests/app/release_service_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"
#include "tools/release-server/release_server.h"

namespace {

using app_test::Eventually;
using app_test::Spawn;
using app_test::WaitExit;
using test_support::FileExists;
using test_support::ReadFile;
using test_support::WriteFile;

const std::string kBinDir = PELORA_BIN_DIR;

// The highest "下载进度: N%" in a silent run's output.
int MaxPercent(const std::string& log) {
  const std::string marker = "下载进度: ";
  int best = -1;
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    best = std::max(best, std::atoi(log.c_str() + at + marker.size()));
  }
  return best;
}

struct Report {
  int action = 0;
  std::map<std::string, std::string> headers;
  std::string raw_body;
};

class SilentInstallTest : public app_test::ReleaseServiceFixture {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // Both programs run instrumented here, and their fixed 3 s connect time-out
    // (TLS handshake included) does not hold under that slowdown on a busy
    // machine; the flow's threading is checked in-process by InstallFlowTest.
    GTEST_SKIP() << "end-to-end runs are left out under ThreadSanitizer";
#endif
    app_test::ReleaseServiceFixture::SetUp();
    install_dir_ = temp_.Join("install dir/Pelora");  // a space on purpose
    SetEnv("PELORA_DEBUG", "1");
  }

  // Starts the installer (or a copy of it named `program`) silently.
  pid_t StartInstaller(const std::string& program = "") {
    std::string binary = kBinDir + "/pelora-installer";
    if (!program.empty()) {
      std::filesystem::copy_file(binary, temp_.Join(program),
                                 std::filesystem::copy_options::overwrite_existing);
      binary = temp_.Join(program);
    }
    return Spawn({binary, "-silent", "-dir:" + install_dir_}, temp_.Join("installer.out"),
                 temp_.Join("installer.log"));
  }

  int RunInstaller(const std::string& program = "") {
    pid_t pid = StartInstaller(program);
    EXPECT_GT(pid, 0);
    return WaitExit(pid);
  }

  std::string InstallerLog() {
    return ReadFile(temp_.Join("installer.log"));
  }

  std::vector<Report> Reports() {
    std::vector<Report> reports;
    std::istringstream lines(ReadFile(temp_.Join("reports.jsonl")));
    std::string line;
    while (std::getline(lines, line)) {
      Json::Value root;
      if (!Json::Reader().parse(line, root)) continue;
      Report report;
      report.action = root["body"]["data"]["action"].asInt();
      for (const std::string& name : root["headers"].getMemberNames()) {
        report.headers[name] = root["headers"][name].asString();
      }
      report.raw_body = root["raw_body"].asString();
      reports.push_back(report);
    }
    return reports;
  }

  std::vector<int> Actions() {
    std::vector<int> actions;
    for (const Report& r : Reports()) actions.push_back(r.action);
    return actions;
  }

  std::string Folder() const {
    return install_dir_ + "/";
  }

  std::string install_dir_;
};

TEST_F(SilentInstallTest, InstallsAndStartsTheSetupWithTheFolder) {
  AddRecordingPackage("pelora-setup.sh");
  WriteReleases(R"({"channels":{"master":{"package":"pelora-setup.sh","newVer":"1.0.0"}}})");
  StartServer();
  ASSERT_EQ(RunInstaller(), 0) << InstallerLog();

  EXPECT_EQ(ReadFile(Folder() + "pelora-setup.sh"),
            ReadFile(temp_.Join("packages/pelora-setup.sh")));
  ASSERT_TRUE(Eventually([&] { return FileExists(Folder() + "setup-ran.txt"); }));
  ASSERT_TRUE(Eventually([&] { return !ReadFile(Folder() + "setup-ran.txt").empty(); }));
  EXPECT_EQ(ReadFile(Folder() + "setup-ran.txt"), "-A\n-D:" + Folder() + "\n");

  std::vector<Report> reports = Reports();
  ASSERT_EQ(Actions(), (std::vector<int>{23, 27})) << ReadFile(temp_.Join("reports.jsonl"));
  for (Report& report : reports) {
    EXPECT_EQ(report.headers["App"], "Pelora_pc");
    EXPECT_EQ(report.headers["Platform"], "pc");
    EXPECT_EQ(report.headers["Source"], "master");
    EXPECT_EQ(report.headers["Content-Type"], "application/json");
    EXPECT_FALSE(report.headers["DeviceID"].empty());
    EXPECT_EQ(report.raw_body.find_first_of(" \n"), std::string::npos) << report.raw_body;
  }
  EXPECT_EQ(reports[0].headers["DeviceID"], reports[1].headers["DeviceID"]);
  // The version lookup carried the channel and its two headers.
  EXPECT_NE(ReadFile(temp_.Join("server.log"))
                .find("GET /api/version?channel=master&type=0&is_test=0&apply_type=0 -> 200"),
            std::string::npos);
}

// The release service goes away in the middle of the download (killed, as
// a crash or a restart of its machine would) and comes back at the same
// address: the install waits it out and finishes with the whole package.
TEST_F(SilentInstallTest, AServiceRestartedMidDownloadStillEndsInAnInstall) {
  AddRecordingPackage("pelora-setup.sh");
  // A long comment line makes the download take a few seconds.
  {
    std::ofstream package(temp_.Join("packages/pelora-setup.sh"), std::ios::app);
    package << "\n# " << std::string(6 << 20, 'p') << "\n";
  }
  WriteReleases(R"({"channels":{"master":{"package":"pelora-setup.sh","newVer":"1.0.0"}}})");
  StartServer(512 * 1024);
  const pid_t installer = StartInstaller();
  ASSERT_GT(installer, 0);
  // The download is under way once its temporary file holds bytes.
  const std::string partial = Folder() + "pelora-setup.sh.quern";
  ASSERT_TRUE(Eventually([&] {
    struct stat info {};
    return ::stat(partial.c_str(), &info) == 0 && info.st_blocks > 0 &&
           ReadFile(temp_.Join("server.log")).find("/packages/") != std::string::npos;
  })) << InstallerLog();
  RestartServer();
  ASSERT_EQ(WaitExit(installer, std::chrono::seconds(120)), 0) << InstallerLog();
  EXPECT_TRUE(ReadFile(Folder() + "pelora-setup.sh") ==
              ReadFile(temp_.Join("packages/pelora-setup.sh")));
  ASSERT_TRUE(Eventually([&] { return !ReadFile(Folder() + "setup-ran.txt").empty(); }));
}

// A CDN token in the package's address stays in the address: no file name,
// no line of the run's output or debug log, and no argument of the setup
// holds it.
TEST_F(SilentInstallTest, ATokenInThePackageAddressStaysOutOfNamesLinesAndArguments) {
  std::filesystem::create_directories(temp_.Join("packages"));
  std::filesystem::copy_file(kBinDir + "/pelora-demo-setup", temp_.Join("packages/pelora-setup"));
  StartServer();
  WriteReleases(R"({"channels":{"master":{"package":"pelora-setup","newVer":"1.0.0",)"
                R"("download_url":")" +
                base_ + R"(/packages/pelora-setup?token=SECRET1#SECRET2"}}})");
  const std::string record = temp_.Join("setup-record.json");
  SetEnv("PELORA_SETUP_RECORD", record);
  ASSERT_EQ(RunInstaller(), 0) << InstallerLog();
  ASSERT_TRUE(Eventually([&] {
    const std::string text = ReadFile(record);
    return !text.empty() && text.back() == '\n';
  }));
  const std::string started = ReadFile(record);
  EXPECT_EQ(started.find("SECRET"), std::string::npos) << started;
  EXPECT_NE(started.find("pelora-setup\",\"-A\""), std::string::npos) << started;
  EXPECT_TRUE(FileExists(Folder() + "pelora-setup"));
  const std::string log = InstallerLog() + ReadFile(temp_.Join("installer.out"));
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  // The debug lines were there, with the address cut to its path.
  EXPECT_NE(log.find("/packages/pelora-setup"), std::string::npos) << log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_.path())) {
    EXPECT_EQ(entry.path().filename().string().find("SECRET"), std::string::npos) << entry.path();
  }
  // The server saw the token: it was sent, only never written down here.
  EXPECT_NE(ReadFile(temp_.Join("server.log")).find("SECRET1"), std::string::npos);
}

// A build that sends no reports still looks the release up and installs;
// the service hears of nothing else.
TEST_F(SilentInstallTest, ABuildWithoutReportsInstallsAndSendsNone) {
  AddRecordingPackage("pelora-setup.sh");
  WriteReleases(R"({"channels":{"master":{"package":"pelora-setup.sh","newVer":"1.0.0"}}})");
  StartServer();
  const pid_t pid =
      Spawn({kBinDir + "/pelora-installer-no-reports", "-silent", "-dir:" + install_dir_},
            temp_.Join("installer.out"), temp_.Join("installer.log"));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitExit(pid), 0) << InstallerLog();
  ASSERT_TRUE(Eventually([&] { return !ReadFile(Folder() + "setup-ran.txt").empty(); }));
  const std::string served = ReadFile(temp_.Join("server.log"));
  EXPECT_NE(served.find("GET /api/version?"), std::string::npos) << served;
  EXPECT_EQ(served.find("/api/collect"), std::string::npos) << served;
  EXPECT_TRUE(Actions().empty());
  EXPECT_EQ(InstallerLog().find("Behavior data"), std::string::npos) << InstallerLog();
}

// A test build (here the one without reports) says so in -help and
// --version; a release build does not.
TEST_F(SilentInstallTest, ATestBuildSaysSoInHelpAndVersion) {
  for (const char* program : {"pelora-installer-no-reports", "pelora-installer"}) {
    SCOPED_TRACE(program);
    const bool test_build = std::string(program) != "pelora-installer";
    for (const char* option : {"-help", "--version"}) {
      const std::string out = temp_.Join(std::string(program) + option + ".out");
      const pid_t pid = Spawn({kBinDir + "/" + program, option}, out, out);
      ASSERT_GT(pid, 0);
      EXPECT_EQ(WaitExit(pid), 0);
      EXPECT_EQ(ReadFile(out).find("unsigned test build") != std::string::npos, test_build)
          << option << ": " << ReadFile(out);
    }
  }
}

// The service keeps a package's digests between lookups; a package changed
// in place (same name and size, other bytes) must be announced anew.
TEST_F(SilentInstallTest, PackageChangedInPlaceIsAnnouncedWithItsNewDigest) {
  AddRecordingPackage("pelora-setup.sh");
  WriteReleases(R"({"channels":{"master":{"package":"pelora-setup.sh","newVer":"1.0.0"}}})");
  StartServer();
  ASSERT_EQ(RunInstaller(), 0) << InstallerLog();
  ASSERT_TRUE(Eventually([&] { return !ReadFile(Folder() + "setup-ran.txt").empty(); }));

  const std::string package = temp_.Join("packages/pelora-setup.sh");
  std::string text = ReadFile(package);
  ASSERT_EQ(text.back(), '\n');
  text.back() = ' ';
  {
    std::fstream file(package, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open());
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::filesystem::remove_all(install_dir_);
  ASSERT_EQ(RunInstaller(), 0) << InstallerLog();
  EXPECT_EQ(ReadFile(Folder() + "pelora-setup.sh"), text);
}

TEST_F(SilentInstallTest, WrongDigestFailsWithReport25) {
  AddRecordingPackage("pelora-setup.sh");
  WriteReleases(
      R"({"channels":{"master":{"package":"pelora-setup.sh","etag":"0123456789abcdef0123456789abcdef"}}})");
  StartServer();
  EXPECT_EQ(RunInstaller(), kSilentDownloadFailed);
  std::string log = InstallerLog();
  EXPECT_NE(log.find(kDownloadFailedText), std::string::npos) << log;
  EXPECT_NE(log.find("HASH_VERIFY_NOT_PASS"), std::string::npos);
  EXPECT_NE(log.find(base_ + "/packages/pelora-setup.sh"), std::string::npos);
  EXPECT_EQ(Actions(), (std::vector<int>{23, 25}));
  EXPECT_FALSE(FileExists(Folder() + "setup-ran.txt"));
}

// An English locale takes the lines from the English catalog, which the
// build puts beside the program (share/locale); log lines stay as they are.
TEST_F(SilentInstallTest, EnglishLocaleShowsTheCatalogsTexts) {
  // en_US.UTF-8 must be generated (scripts/test does it); C.UTF-8 with
  // LANGUAGE=en needs nothing beyond the C library.
  locale_t english = ::newlocale(LC_MESSAGES_MASK, "en_US.UTF-8", nullptr);
  ASSERT_NE(english, nullptr) << "the locale en_US.UTF-8 is missing: localedef -i en_US -f UTF-8 "
                                 "en_US.UTF-8 (scripts/test generates it)";
  ::freelocale(english);
  AddRecordingPackage("pelora-setup.sh");
  WriteReleases(
      R"({"channels":{"master":{"package":"pelora-setup.sh","etag":"0123456789abcdef0123456789abcdef"}}})");
  StartServer();
  const struct {
    const char* lang;
    const char* language;
  } cases[] = {{"en_US.UTF-8", ""}, {"C.UTF-8", "en"}};
  for (const auto& language : cases) {
    SCOPED_TRACE(std::string("LANG=") + language.lang + " LANGUAGE=" + language.language);
    SetEnv("LANG", language.lang);
    SetEnv("LANGUAGE", language.language);
    install_dir_ = temp_.Join(std::string("install-") + language.lang);
    std::filesystem::remove(temp_.Join("installer.log"));
    EXPECT_EQ(RunInstaller(), kSilentDownloadFailed);
    const std::string log = InstallerLog();
    EXPECT_NE(log.find("Your network is unstable. Click OK to get the offline installer.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Download address: " + base_ + "/packages/pelora-setup.sh\n"),
              std::string::npos);
    EXPECT_EQ(log.find(kDownloadFailedText), std::string::npos);
    EXPECT_NE(log.find("Installing into " + install_dir_ + "/\n"), std::string::npos) << log;
  }
}

// Under a Chinese locale every line silent mode prints is Chinese, under an
// English one every line is English (paths and addresses are data).
TEST_F(SilentInstallTest, EveryLineIsInTheLocalesLanguage) {
  for (const char* name : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
    locale_t locale = ::newlocale(LC_MESSAGES_MASK, name, nullptr);
    ASSERT_NE(locale, nullptr) << "the locale " << name << " is missing (scripts/test makes it)";
    ::freelocale(locale);
  }
  SetEnv("PELORA_DEBUG", "");  // the diagnostics are the developer's, in English
  ASSERT_TRUE(WriteFile(temp_.Join("packages/broken.bin"), test_support::RandomBytes(4096, 5)));
  AddRecordingPackage("pelora-setup.sh");
  WriteReleases(R"({"channels":{"master":{"package":"pelora-setup.sh","etag":)"
                R"("0123456789abcdef0123456789abcdef"},"web03":{"package":"broken.bin"}}})");
  StartServer();
  const struct {
    const char* lang;
    bool chinese;
    const char* program;  // its channel decides the outcome
    int status;
  } cases[] = {
      {"zh_CN.UTF-8", true, "", kSilentDownloadFailed},
      {"en_US.UTF-8", false, "", kSilentDownloadFailed},
      {"zh_CN.UTF-8", true, "Setup_web03_1", kSilentSetupFailed},
      {"en_US.UTF-8", false, "Setup_web03_1", kSilentSetupFailed},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.program);
    SetEnv("LANG", c.lang);
    SetEnv("LANGUAGE", "");
    install_dir_ = temp_.Join("lines" + std::to_string(index++));
    std::filesystem::remove(temp_.Join("installer.log"));
    // A channel's copy as a link, so the program still finds its catalogs.
    std::string program = kBinDir + "/pelora-installer";
    if (*c.program != '\0') {
      program = temp_.Join(c.program);
      std::filesystem::remove(program);
      std::filesystem::create_symlink(kBinDir + "/pelora-installer", program);
    }
    const pid_t pid = Spawn({program, "-silent", "-dir:" + install_dir_},
                            temp_.Join("installer.out"), temp_.Join("installer.log"));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), c.status) << InstallerLog();
    std::istringstream lines(InstallerLog());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      ++count;
      // A CJK character's UTF-8 form starts with a byte from 0xE4 to 0xE9.
      const bool has_chinese = std::any_of(line.begin(), line.end(), [](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        return byte >= 0xE4 && byte <= 0xE9;
      });
      EXPECT_EQ(has_chinese, c.chinese) << line;
    }
    EXPECT_GE(count, 3) << InstallerLog();
  }
}

TEST_F(SilentInstallTest, FailedLookupSendsReport24ForTheProgramsChannel) {
  AddRecordingPackage("pelora-setup.sh");
  WriteReleases(R"({"channels":{"master":{"package":"pelora-setup.sh"}}})");
  StartServer();
  EXPECT_EQ(RunInstaller("Setup_web01_1.0.3"), kSilentLookupFailed);
  EXPECT_NE(InstallerLog().find(kLookupFailedText), std::string::npos);
  // PELORA_DEBUG=1 says why: the service's answer for an unknown channel.
  EXPECT_NE(InstallerLog().find("Release lookup failed: \"status_code\" is "), std::string::npos)
      << InstallerLog();
  std::vector<Report> reports = Reports();
  ASSERT_EQ(Actions(), (std::vector<int>{23, 24}));
  EXPECT_EQ(reports[1].headers["Source"], "web01");
  EXPECT_NE(ReadFile(temp_.Join("server.log")).find("GET /api/version?channel=web01&"),
            std::string::npos);
}

// A channel's copy that is a symbolic link to the one program file: the
// name it was started by decides, not the target's (which has none).
TEST_F(SilentInstallTest, ACopyStartedThroughASymbolicLinkKeepsItsChannel) {
  AddRecordingPackage("pelora-setup.sh");
  WriteReleases(R"({"channels":{"master":{"package":"pelora-setup.sh"}}})");
  StartServer();
  const std::string link = temp_.Join("Setup_web02_1.0.3");
  ASSERT_EQ(::symlink((kBinDir + "/pelora-installer").c_str(), link.c_str()), 0);
  const pid_t pid = Spawn({link, "-silent", "-dir:" + install_dir_}, temp_.Join("installer.out"),
                          temp_.Join("installer.log"));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid), kSilentLookupFailed) << InstallerLog();
  EXPECT_NE(InstallerLog().find("Channel: web02\n"), std::string::npos) << InstallerLog();
  EXPECT_NE(ReadFile(temp_.Join("server.log")).find("GET /api/version?channel=web02&"),
            std::string::npos);
}

// The folder passed its checks, but by the time the setup starts its file
// system refuses to run programs: the setup's failure text with the
// download address to fetch the offline package, report 28.
TEST_F(SilentInstallTest, ASetupTheSystemRefusesToRunOffersTheOfflinePackage) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  const size_t kSize = 1 << 20;
  ASSERT_TRUE(test_support::WriteRandomFile(temp_.Join("packages/big.bin"), kSize, 12));
  WriteReleases(R"({"channels":{"master":{"package":"big.bin"}}})");
  StartServer(192 * 1024);
  std::filesystem::create_directories(install_dir_);
  ASSERT_EQ(::mount("tmpfs", install_dir_.c_str(), "tmpfs", 0, "mode=0755"), 0) << errno;
  const pid_t pid = StartInstaller();
  ASSERT_GT(pid, 0);
  // Past the folder's checks once the download runs.
  const bool downloading = Eventually([&] { return MaxPercent(InstallerLog()) >= 1; });
  const int remounted =
      ::mount(nullptr, install_dir_.c_str(), nullptr, MS_REMOUNT | MS_NOEXEC, "mode=0755");
  const int status = WaitExit(pid);
  const std::string log = InstallerLog();
  ::umount2(install_dir_.c_str(), MNT_DETACH);
  ASSERT_TRUE(downloading) << log;
  ASSERT_EQ(remounted, 0) << errno;
  EXPECT_EQ(status, kSilentSetupFailed) << log;
  EXPECT_NE(log.find(kSetupFailedText), std::string::npos) << log;
  EXPECT_NE(log.find(base_ + "/packages/big.bin"), std::string::npos) << log;
  EXPECT_EQ(Actions(), (std::vector<int>{23, 28}));
}

TEST_F(SilentInstallTest, SetupThatCannotStartSendsReport28) {
  ASSERT_TRUE(WriteFile(temp_.Join("packages/broken.bin"), test_support::RandomBytes(4096, 3)));
  WriteReleases(R"({"channels":{"master":{"package":"broken.bin"}}})");
  StartServer();
  EXPECT_EQ(RunInstaller(), kSilentSetupFailed);
  std::string log = InstallerLog();
  EXPECT_NE(log.find(kSetupFailedText), std::string::npos) << log;
  EXPECT_NE(log.find(base_ + "/packages/broken.bin"), std::string::npos);
  EXPECT_EQ(Actions(), (std::vector<int>{23, 28}));
  EXPECT_TRUE(FileExists(Folder() + "broken.bin"));  // the package stays
}

TEST_F(SilentInstallTest, InterruptedDownloadResumesOnTheNextRun) {
  const size_t kSize = 1 << 20;
  ASSERT_TRUE(test_support::WriteRandomFile(temp_.Join("packages/big.bin"), kSize, 11));
  WriteReleases(R"({"channels":{"master":{"package":"big.bin"}}})");
  StartServer(192 * 1024);
  pid_t pid = StartInstaller();
  ASSERT_GT(pid, 0);
  // Interrupt once a good part has arrived, so there is something to resume.
  ASSERT_TRUE(Eventually([&] { return MaxPercent(InstallerLog()) >= 25; })) << InstallerLog();
  ::kill(pid, SIGINT);
  EXPECT_EQ(WaitExit(pid), kSilentCanceled) << InstallerLog();
  EXPECT_FALSE(FileExists(Folder() + "big.bin"));
  EXPECT_TRUE(FileExists(Folder() + "big.bin.quern"));
  EXPECT_TRUE(FileExists(Folder() + "big.bin.efdindex"));
  EXPECT_EQ(Actions(), std::vector<int>{23});  // a cancel is no failure

  // The server logs a transfer once it has ended: wait for the cut one.
  ASSERT_TRUE(Eventually([&] {
    return ReadFile(temp_.Join("server.log")).find("GET /packages/big.bin") != std::string::npos;
  }));
  std::string first_log = ReadFile(temp_.Join("server.log"));
  std::string first_run = InstallerLog();
  EXPECT_EQ(RunInstaller(), kSilentSetupFailed);  // random bytes: downloaded, cannot start
  EXPECT_EQ(release_server::FileMd5(Folder() + "big.bin"),
            release_server::FileMd5(temp_.Join("packages/big.bin")));
  EXPECT_FALSE(FileExists(Folder() + "big.bin.efdindex"));
  // The second run asked only for what was missing.
  std::istringstream lines(ReadFile(temp_.Join("server.log")).substr(first_log.size()));
  std::string line;
  int transfers = 0;
  while (std::getline(lines, line)) {
    if (line.find("GET /packages/big.bin") == std::string::npos) continue;
    ++transfers;
    EXPECT_NE(line.find("bytes="), std::string::npos) << line;
    EXPECT_EQ(line.find("bytes=0-"), std::string::npos) << line;
  }
  EXPECT_GT(transfers, 0);
  if (HasFailure()) ADD_FAILURE() << first_run << "\n----\n" << InstallerLog();
}

TEST_F(SilentInstallTest, SecondInstanceAsksTheFirstToComeForwardAndExits) {
  platform::SingleInstance first(kInstanceName);
  std::atomic<int> activations{0};
  first.SetActivateHandler([&] { ++activations; });
  ASSERT_TRUE(first.IsFirstInstance());
  WriteReleases(R"({"channels":{}})");
  StartServer();
  EXPECT_EQ(RunInstaller(), 0);
  EXPECT_EQ(activations.load(), 1);
  EXPECT_TRUE(Actions().empty());  // no start-up report from a second instance
  EXPECT_FALSE(FileExists(install_dir_));
}

TEST_F(SilentInstallTest, RefusedFolderAndHelp) {
  WriteReleases(R"({"channels":{}})");
  StartServer();
  ASSERT_TRUE(WriteFile(temp_.Join("a-file"), "x"));
  install_dir_ = temp_.Join("a-file/Pelora");
  EXPECT_EQ(RunInstaller(), kSilentFolderRefused);
  EXPECT_NE(InstallerLog().find("没有权限对该目录进行写操作，请更换到其他目录！"),
            std::string::npos);
  EXPECT_EQ(Actions(), std::vector<int>{23});

  // Neither the usage nor the version needs a display.
  SetEnv("DISPLAY", "");
  SetEnv("WAYLAND_DISPLAY", "");
  const struct {
    const char* switch_text;
    std::string out;  // what stdout starts with
  } cases[] = {{"--help", "usage: pelora-installer"},
               {"-help", "usage: pelora-installer"},
               {"--version", "pelora-installer " PELORA_PROJECT_VERSION "\n"},
               {"-version", "pelora-installer " PELORA_PROJECT_VERSION "\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switch_text);
    const std::string out = temp_.Join(std::string("switch") + c.switch_text + ".out");
    const std::string err = temp_.Join(std::string("switch") + c.switch_text + ".err");
    pid_t pid = Spawn({kBinDir + "/pelora-installer", c.switch_text}, out, err);
    EXPECT_EQ(WaitExit(pid), 0) << ReadFile(err);
    EXPECT_EQ(ReadFile(out).rfind(c.out, 0), 0u) << ReadFile(out);
    EXPECT_EQ(ReadFile(err), "");
  }
  EXPECT_EQ(Actions(), std::vector<int>{23}) << "neither reports";
}

TEST_F(SilentInstallTest, WindowThatCannotOpenFailsAndReportsNothing) {
  WriteReleases(R"({"channels":{}})");
  StartServer();
  SetEnv("DISPLAY", "");
  SetEnv("WAYLAND_DISPLAY", "");
  pid_t pid = Spawn({kBinDir + "/pelora-installer"}, temp_.Join("installer.out"),
                    temp_.Join("installer.log"));
  EXPECT_EQ(WaitExit(pid), kNoWindowExit) << InstallerLog();
  EXPECT_NE(InstallerLog().find("cannot open a display"), std::string::npos) << InstallerLog();

  // The elevated helper draws nothing: the display is never handed over to it.
  SetEnv("DISPLAY", ":31999");
  std::vector<std::string> environment = HandedOverEnvironment();
  EXPECT_EQ(std::find(environment.begin(), environment.end(), "DISPLAY=:31999"), environment.end());
  EXPECT_TRUE(std::none_of(environment.begin(), environment.end(),
                           [](const std::string& e) { return e.rfind("PATH=", 0) == 0; }));
  EXPECT_TRUE(Actions().empty());  // no start-up report of a window that never showed
  EXPECT_FALSE(FileExists(install_dir_));
}

}  // namespace
