// The installer's requests follow the desktop's proxy setting: GNOME's
// settings in a private store, squid on loopback as the office proxy.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/release_service_fixture.h"
#include "tests/support/python_http_server.h"
#include "tests/support/squid_proxy.h"
#include "tests/support/temp_dir.h"

namespace {

using app_test::Spawn;
using app_test::WaitExit;
using test_support::ReadFile;
using test_support::WriteFile;

const std::string kBinDir = PELORA_BIN_DIR;

// A loopback port that nothing listens on: the port of a socket bound and
// closed again.
uint16_t DeadPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

size_t CountConnects(const std::vector<std::string>& log) {
  size_t connects = 0;
  for (const std::string& line : log) connects += line.find(" CONNECT ") != std::string::npos;
  return connects;
}

class SystemProxyTest : public app_test::ReleaseServiceFixture {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "end-to-end runs are left out under ThreadSanitizer";
#endif
    app_test::ReleaseServiceFixture::SetUp();
    install_dir_ = temp_.Join("install/Pelora");
    SetEnv("PELORA_DEBUG", "1");
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTPS_PROXY",
                             "ALL_PROXY", "NO_PROXY"}) {
      SetEnv(name, "");
    }
    // GNOME's settings, read from a file of this test's (XDG_CONFIG_HOME is the fixture's).
    SetEnv("GSETTINGS_BACKEND", "keyfile");
    SetEnv("XDG_CURRENT_DESKTOP", "GNOME");
    AddRecordingPackage("pelora-setup.sh");
    WriteReleases(R"({"channels":{"master":{"package":"pelora-setup.sh","newVer":"1.0.0"}}})");
    StartServer();
    port_ = static_cast<uint16_t>(std::stoi(base_.substr(base_.rfind(':') + 1)));
    squid_ = std::make_unique<test_support::SquidProxy>(std::vector<uint16_t>{port_});
    ASSERT_TRUE(squid_->Start());
  }

  // The desktop's proxy settings, as GNOME's settings panel writes them.
  void WriteGnomeSettings(const std::string& settings) {
    const std::string folder = temp_.Join("config/glib-2.0/settings");
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/keyfile", settings);
  }

  void ManualProxy(uint16_t port, const std::string& ignore_hosts) {
    WriteGnomeSettings("[system/proxy]\nmode='manual'\nignore-hosts=" + ignore_hosts +
                       "\n\n[system/proxy/https]\nhost='127.0.0.1'\nport=" + std::to_string(port) +
                       "\n");
  }

  // Runs the silent install, under a session bus of its own when asked (the
  // desktop's PAC runner is a bus service).
  int RunInstaller(bool session_bus = false) {
    std::vector<std::string> argv;
    if (session_bus) argv = {"/usr/bin/dbus-run-session", "--"};
    argv.push_back(kBinDir + "/pelora-installer");
    argv.push_back("-silent");
    argv.push_back("-dir:" + install_dir_);
    const pid_t pid = Spawn(argv, temp_.Join("installer.out"), temp_.Join("installer.log"));
    EXPECT_GT(pid, 0);
    return WaitExit(pid);
  }

  std::string InstallerLog() {
    return ReadFile(temp_.Join("installer.log"));
  }
  bool Installed() {
    return ReadFile(install_dir_ + "/pelora-setup.sh") ==
           ReadFile(temp_.Join("packages/pelora-setup.sh"));
  }

  uint16_t port_ = 0;
  std::string install_dir_;
  std::unique_ptr<test_support::SquidProxy> squid_;
};

// The lookup, the reports and the package all go through the proxy the
// desktop names; a host the desktop exempts goes direct.
TEST_F(SystemProxyTest, ManualSettingCarriesEveryRequestAndItsBypassGoesDirect) {
  struct Case {
    const char* name;
    const char* ignore_hosts;
    bool through_proxy;
  };
  const Case cases[] = {
      {"proxied", "@as []", true},
      {"bypassed", "['localhost', '127.0.0.0/8']", false},
  };
  size_t connects_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(temp_.Join("install"));
    ManualProxy(squid_->port(), c.ignore_hosts);
    ASSERT_EQ(RunInstaller(), 0) << InstallerLog();
    EXPECT_TRUE(Installed());
    const std::string log = InstallerLog();
    // Squid logs a tunnel when it closes: give the last ones a moment.
    const size_t connects = CountConnects(squid_->AccessLog()) - connects_before;
    if (c.through_proxy) {
      // The lookup, two reports and at least one package request.
      EXPECT_GE(connects, 4u) << squid_->ErrorLog();
      EXPECT_NE(log.find("proxy http://127.0.0.1:" + std::to_string(squid_->port())),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("GNOME proxy settings"), std::string::npos) << log;
    } else {
      EXPECT_EQ(connects, 0u);
      EXPECT_NE(log.find(": direct, by "), std::string::npos) << log;
    }
    connects_before += connects;
  }
}

// A set proxy variable wins over the desktop's setting, as curl users expect.
TEST_F(SystemProxyTest, ProxyVariableWinsOverTheDesktopSetting) {
  ManualProxy(DeadPort(), "@as []");
  SetEnv("https_proxy", squid_->ProxyUrl());
  ASSERT_EQ(RunInstaller(), 0) << InstallerLog();
  EXPECT_TRUE(Installed());
  EXPECT_GE(CountConnects(squid_->AccessLog()), 2u) << squid_->ErrorLog();
  EXPECT_NE(InstallerLog().find("the environment variable https_proxy"), std::string::npos);
}

// A PAC script that names a dead proxy first: the requests fall through to
// the next proxy it names.
TEST_F(SystemProxyTest, PacScriptProxiesAreTriedInOrder) {
  const std::string pac_root = temp_.Join("pac");
  std::filesystem::create_directories(pac_root);
  WriteFile(pac_root + "/proxy.pac",
            "function FindProxyForURL(url, host) {\n"
            "  return \"PROXY 127.0.0.1:" +
                std::to_string(DeadPort()) + "; PROXY 127.0.0.1:" + std::to_string(squid_->port()) +
                "; DIRECT\";\n}\n");
  test_support::PythonHttpServer pac_server(pac_root);
  ASSERT_TRUE(pac_server.Start());
  WriteGnomeSettings("[system/proxy]\nmode='auto'\nautoconfig-url='" +
                     pac_server.HttpUrl("/proxy.pac") + "'\nignore-hosts=@as []\n");
  ASSERT_EQ(RunInstaller(/*session_bus=*/true), 0) << InstallerLog();
  EXPECT_TRUE(Installed());
  EXPECT_GE(CountConnects(squid_->AccessLog()), 4u) << squid_->ErrorLog() << InstallerLog();
  const std::string log = InstallerLog();
  EXPECT_NE(log.find("(2 of 3)"), std::string::npos) << log;
}

}  // namespace
