// Windows only: the version text from ntdll, the security scan over the
// system's process list, and a report carrying what the registry and the
// system gave.
#include <gtest/gtest.h>
#include <json/json.h>
#include <windows.h>
// Needs windows.h first.
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/wide_text.h"
#include "platform/win/unique_handle.h"
#include "telemetry/client_identifier.h"
#include "telemetry/statistics.h"
#include "tests/support/environment.h"
#include "tests/support/programmable_server.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/telemetry/user_registry_test.h"

namespace {

// The version as the system's own call gives it.
std::string RtlVersionText() {
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  // ntdll is loaded in every Windows process, so a lookup without loading is enough and leaves no
  // reference to release.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // Each failure returns words instead of digits, which cannot equal a version text, so the
  // comparing test fails and shows the reason.
  if (ntdll == nullptr) return "no ntdll";
  auto rtl_get_version = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtl_get_version == nullptr) return "no RtlGetVersion";
  OSVERSIONINFOEXW info{};
  // The call expects the structure's size to be set first; it tells the extended structure from
  // the shorter one.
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
  // A constructor cannot use the ASSERT macros, so errors are recorded with ADD_FAILURE and the
  // test goes on. The early returns leave `process_` empty, and End then does nothing.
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
    // The process handle is kept, because End needs it to stop the program; the thread handle has
    // no further use and is closed at once.
    process_.reset(info.hProcess);
    ::CloseHandle(info.hThread);
    // Scans only count once the process list shows it under its name, so a
    // scan that finds nothing has really looked at it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string listed;
    // An empty name means not listed yet, so the loop ends at the first sighting or after 20 s.
    // The check below compares letter case too, so "AVP.EXE" has really been offered to the scan
    // in capitals.
    while ((listed = ListedName(info.dwProcessId)).empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(listed, name) << "the process list does not show the started copy";
  }
  ~NamedProcess() { End(); }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

  // Waits after TerminateProcess, which returns before the process has ended: it must be gone
  // before the next scan, and Windows does not delete a program file while it runs. A second call
  // returns at once, since the reset handle is no longer valid.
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
    // One name begins with the product's file name, the other ends with it, so a search for a part
    // of the name would set the flag wrongly.
    NamedProcess near_miss(temp_, "avp.exe.bak");
    NamedProcess other(temp_, "notavp.exe");
    stats.ScanSecurityProducts();
    EXPECT_FALSE(stats.hasAvp);
  }
  {
    // These must live until the scan is over; the block's end stops them, which the last scan
    // relies on.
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

// Joins the redirected registry of UserRegistryTest with a local TLS service, so an identifier can
// be followed from storage to the request header without touching the user's own one.
class ReportWindowsTest : public telemetry_test::UserRegistryTest {
 protected:
  void SetUp() override {
    UserRegistryTest::SetUp();
    server_ = std::make_unique<test_support::ProgrammableServer>(
        test_support::ProgrammableServer::Tls::kOn,
        [](const test_support::ProgrammableServer::Request&) {
          test_support::ProgrammableServer::Reply reply;
          reply.header_lines = {"Content-Type: application/json"};
          reply.body = R"({"code":1000})";
          return reply;
        });
    ASSERT_TRUE(server_->Start());
    if (const char* old = std::getenv("PELORA_API_BASE")) saved_base_ = old;
    ASSERT_TRUE(test_support::SetEnv("PELORA_API_BASE", server_->Url("")));
  }
  // Undoes SetUp in reverse: the environment first, then the base class ends the redirection and
  // deletes the test's keys.
  void TearDown() override {
    if (saved_base_) {
      test_support::SetEnv("PELORA_API_BASE", *saved_base_);
    } else {
      test_support::UnsetEnv("PELORA_API_BASE");
    }
    UserRegistryTest::TearDown();
  }

  std::unique_ptr<test_support::ProgrammableServer> server_;

 private:
  std::optional<std::string> saved_base_;
};

TEST_F(ReportWindowsTest, AStartUpReportCarriesTheStoredIdentifierAndTheNtdllVersion) {
  // A local object instead of Instance(): FinishReports ends reporting for an object, and the
  // shared one would stay closed for the rest of the process.
  Statistics stats;
  stats.channel = "master";
  // The redirected registry starts empty, so this makes and stores a new identifier; the raw read
  // below shows that the header's value is the one stored.
  stats.deviceId = GetClientIdentifier();
  const auto stored = ReadRaw(L"D43F66DEC7E94EC3AE4028B92AA87172", L"Value");
  ASSERT_EQ(stored.status, ERROR_SUCCESS);
  ASSERT_EQ(stored.bytes, Utf16Bytes(platform::Utf8ToWide(stats.deviceId)));

  Json::Value data(Json::objectValue);
  data["action"] = BEHAVIOR_STARTUP;
  const std::string log = test_support::CaptureStderr([&] {
    stats.ReportBehavior(data);
    EXPECT_TRUE(stats.FinishReports(std::chrono::seconds(30)));
  });
  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u) << log;
  EXPECT_EQ(requests[0].target, "/api/collect");
  EXPECT_EQ(requests[0].Header("DeviceID"), stats.deviceId);
  EXPECT_EQ(requests[0].Header("Source"), "master");
  Json::Value body;
  std::string errors;
  std::istringstream in(requests[0].body);
  // Parsed and compared by member, because the security flags depend on what runs on the machine
  // and rule out a fixed text.
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &body, &errors)) << errors;
  EXPECT_EQ(body["data"]["action"].asInt(), BEHAVIOR_STARTUP);
  // The test has not set osVersion, so the value comes from Statistics itself.
  EXPECT_EQ(body["data"]["os_version"].asString(), RtlVersionText());
  EXPECT_NE(log.find("Statistics rsp: {\"code\":1000}\n"), std::string::npos) << log;
}

}  // namespace
