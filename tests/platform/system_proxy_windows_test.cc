// Windows only: the per-user proxy setting as WinHTTP reads it. Each test
// points this process's HKEY_CURRENT_USER at a private key, so the user's own
// setting (shared with the tests running beside it) is never touched.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system_proxy/system_proxy.h"
#include "tests/support/loopback_socket.h"

namespace {

constexpr wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The flags of the stored setting, as the "Proxy" settings page writes them.
constexpr uint32_t kDirect = 1;
constexpr uint32_t kManual = 2;
constexpr uint32_t kScript = 4;

class SystemProxyWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_name_ = L"Software\\PeloraTest\\SystemProxy" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, root_name_.c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &root_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, root_), ERROR_SUCCESS);
  }

  void TearDown() override {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (root_ != nullptr) ::RegCloseKey(root_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, root_name_.c_str());
    // Only while no other test's key is left in it.
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\PeloraTest");
  }

  // The "DefaultConnectionSettings" value: a version, a change counter, the
  // flags, then the proxy, the bypass list and the PAC address, each as its
  // length and its bytes (little-endian words).
  void StoreSetting(uint32_t flags, const std::string& proxy, const std::string& bypass,
                    const std::string& script) {
    std::vector<BYTE> data;
    auto word = [&data](uint32_t value) {
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(value >> (8 * i)));
    };
    auto text = [&](const std::string& value) {
      word(static_cast<uint32_t>(value.size()));
      data.insert(data.end(), value.begin(), value.end());
    };
    word(0x46);
    word(1);
    word(flags);
    text(proxy);
    text(bypass);
    text(script);
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const LONG set = ::RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, data.data(),
                                      static_cast<DWORD>(data.size()));
    ::RegCloseKey(key);
    ASSERT_EQ(set, ERROR_SUCCESS);
  }

 private:
  std::wstring root_name_;
  HKEY root_ = nullptr;
};

// The manual setting: one proxy for every scheme or one per scheme, and the
// bypass list's host patterns and "<local>".
TEST_F(SystemProxyWindowsTest, ManualSettingAndItsBypassList) {
  struct Case {
    const char* proxy;
    const char* bypass;
    const char* url;
    std::vector<std::string> routes;
  };
  const Case cases[] = {
      {"127.0.0.1:3128", "", "https://example.test/a", {"http://127.0.0.1:3128"}},
      {"http=127.0.0.1:1;https=127.0.0.1:2", "", "https://example.test/a", {"http://127.0.0.1:2"}},
      {"http=127.0.0.1:1;https=127.0.0.1:2", "", "http://example.test/a", {"http://127.0.0.1:1"}},
      // No proxy for the scheme and no SOCKS one: direct.
      {"http=127.0.0.1:1", "", "https://example.test/a", {}},
      {"socks=127.0.0.1:1080", "", "https://example.test/a", {"socks4://127.0.0.1:1080"}},
      {"127.0.0.1:3128", "<local>;*.corp.test", "https://pkg.CORP.test/a", {}},
      {"127.0.0.1:3128", "<local>;*.corp.test", "https://intranet/a", {}},
      {"127.0.0.1:3128",
       "<local>;*.corp.test",
       "https://corp.test.example/a",
       {"http://127.0.0.1:3128"}},
      {"127.0.0.1:3128", "10.*;127.0.0.*", "https://127.0.0.1:8443/a", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.proxy) + " / " + c.bypass + " / " + c.url);
    StoreSetting(kDirect | kManual, c.proxy, c.bypass, "");
    const platform::SystemProxyAnswer answer = platform::SystemProxiesFor(c.url, 5000);
    EXPECT_EQ(answer.routes, c.routes);
    EXPECT_EQ(answer.source.empty(), c.routes.empty()) << answer.source;
  }
}

// A PAC address whose server takes the connection and never answers: the
// lookup gives up within its time and the manual proxy applies, instead of
// holding the request for as long as the server stays silent.
TEST_F(SystemProxyWindowsTest, SilentScriptServerIsGivenUpOnInTime) {
  std::string error;
  uint16_t port = 0;
  // Connections wait in the backlog: accepted by the system, never served.
  const test_support::SocketHandle silent = test_support::ListenLoopback(&port, &error);
  ASSERT_NE(silent, test_support::kNoSocket) << error;
  StoreSetting(kDirect | kManual | kScript, "127.0.0.1:3128", "",
               "http://127.0.0.1:" + std::to_string(port) + "/proxy.pac");
  const auto start = std::chrono::steady_clock::now();
  const platform::SystemProxyAnswer answer =
      platform::SystemProxiesFor("https://example.test/a", 1000);
  const auto took = std::chrono::steady_clock::now() - start;
  test_support::CloseSocket(silent);
  // Generous: a loaded machine may be slow, a hang takes a minute or more.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(answer.routes, std::vector<std::string>{"http://127.0.0.1:3128"});
}

}  // namespace
