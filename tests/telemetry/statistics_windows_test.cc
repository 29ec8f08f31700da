// Windows only: the version text from ntdll, and the security scan over the
// system's process list.
#include <gtest/gtest.h>
#include <windows.h>
// Needs windows.h first.
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "platform/unique_handle.h"
#include "platform/wide_text.h"
#include "telemetry/statistics.h"
#include "tests/support/temp_dir.h"

namespace {

// The version as the system's own call gives it.
std::string RtlVersionText() {
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return "no ntdll";
  auto rtl_get_version = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtl_get_version == nullptr) return "no RtlGetVersion";
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (rtl_get_version(&info) != 0) return "RtlGetVersion failed";
  DWORD product = 0;
  ::GetProductInfo(info.dwMajorVersion, info.dwMinorVersion, 0, 0, &product);
  char text[100];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", static_cast<int>(info.dwMajorVersion),
                static_cast<int>(info.dwMinorVersion), static_cast<int>(info.dwBuildNumber),
                static_cast<int>(product));
  return text;
}

TEST(StatisticsWindowsTest, InstanceCarriesTheVersionNtdllGives) {
  Statistics& stats = Statistics::Instance();
  EXPECT_EQ(&Statistics::Instance(), &stats);
  EXPECT_TRUE(std::regex_match(stats.osVersion, std::regex("\\d+\\.\\d+\\.\\d+\\.\\d+")))
      << stats.osVersion;
  EXPECT_EQ(stats.osVersion, RtlVersionText());
  // Not the version a program without a manifest is told (6.2 since Windows 8.1).
  EXPECT_NE(stats.osVersion.rfind("6.2.9200.", 0), 0u) << stats.osVersion;
}

// The name the process list shows for `pid`; empty while it shows none.
std::string ListedName(DWORD pid) {
  platform::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return {};
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == pid) return platform::WideToUtf8(entry.szExeFile);
  }
  return {};
}

// A copy of our idle program under the given name, running until destroyed.
class NamedProcess {
 public:
  NamedProcess(const test_support::TempDir& dir, const std::string& name) {
    const std::wstring path = platform::Utf8ToWide(dir.Join(name));
    const std::wstring program = platform::Utf8ToWide(PELORA_IDLE_PROGRAM);
    if (!::CopyFileW(program.c_str(), path.c_str(), TRUE)) {
      ADD_FAILURE() << "cannot copy " << PELORA_IDLE_PROGRAM << ": " << ::GetLastError();
      return;
    }
    std::wstring command_line = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &info)) {
      ADD_FAILURE() << "cannot start " << name << ": " << ::GetLastError();
      return;
    }
    process_.reset(info.hProcess);
    ::CloseHandle(info.hThread);
    // Scans only count once the process list shows it under its name, so a
    // scan that finds nothing has really looked at it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string listed;
    while ((listed = ListedName(info.dwProcessId)).empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(listed, name) << "the process list does not show the started copy";
  }
  ~NamedProcess() { End(); }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

  void End() {
    if (!process_.valid()) return;
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 10'000);
    process_.reset();
  }

 private:
  platform::UniqueHandle process_;
};

using SecurityScanWindowsTest = test_support::TempDirTest;

TEST_F(SecurityScanWindowsTest, WholeNamesWithoutLetterCaseSetFlagsThatStay) {
  Statistics stats;
  {
    NamedProcess near_miss(temp_, "avp.exe.bak");
    NamedProcess other(temp_, "notavp.exe");
    stats.ScanSecurityProducts();
    EXPECT_FALSE(stats.hasAvp);
  }
  {
    NamedProcess avp(temp_, "AVP.EXE");
    NamedProcess avira(temp_, "avira.servicehost.EXE");
    NamedProcess ksafe(temp_, "KxeTray.exe");
    stats.ScanSecurityProducts();
    EXPECT_TRUE(stats.hasAvp);
    EXPECT_TRUE(stats.hasAvira);
    EXPECT_TRUE(stats.hasKsafe);
    EXPECT_FALSE(stats.has360 || stats.hasQqPc || stats.hasHips || stats.hasMcafee);
  }
  // All have ended: a product seen once stays reported.
  stats.ScanSecurityProducts();
  EXPECT_TRUE(stats.hasAvp);
  EXPECT_TRUE(stats.hasAvira);
  EXPECT_TRUE(stats.hasKsafe);
}

}  // namespace
