// Windows only: the setup's command line as the started program reads it,
// the start of the checked file, the elevated start, the browser's address
// rule and the single instance across processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/browser.h"
#include "platform/elevation.h"
#include "platform/file.h"
#include "platform/process_launcher.h"
#include "platform/safe_file.h"
#include "platform/single_instance.h"
#include "platform/wide_text.h"
#include "platform/win/win32.h"
#include "tests/platform/windows_test_helper.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDirTest;
using windows_test::HelperPath;
using windows_test::ReadReport;
using windows_test::SetHelperMode;
using windows_test::WaitForReport;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

class ProcessWindowsTest : public TempDirTest {
 protected:
  // Starts the helper in record mode with `args`; its report's lines: the
  // raw command line, then the arguments as CommandLineToArgvW splits it.
  std::vector<std::string> RoundTrip(const std::vector<std::string>& args) {
    const std::string report = temp_.Join("record-" + std::to_string(++runs_) + ".txt");
    SetHelperMode("record", report);
    std::vector<std::string> argv{HelperPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessLauncher launcher(argv);
    EXPECT_TRUE(launcher.Started()) << "error " << launcher.error();
    if (!launcher.Started()) return {};
    EXPECT_EQ(launcher.Wait(), 0);
    return Lines(ReadReport(report));
  }

  int runs_ = 0;
};

TEST_F(ProcessWindowsTest, TheSetupCommandLineKeepsTheFolderAndItsTrailingBackslash) {
  const std::string folders[] = {
      "C:\\Program Files\\Pelora\\", "C:\\Pelora\\",  "D:\\安装 目录\\动态壁纸\\",
      "C:\\two trailing\\\\",        "C:\\a\\b c\\d", "",
  };
  for (const std::string& folder : folders) {
    const std::vector<std::string> lines = RoundTrip({"-A", "-D:" + folder});
    ASSERT_EQ(lines.size(), 4u) << folder;
    EXPECT_EQ(lines[2], "-A") << folder;
    EXPECT_EQ(lines[3], "-D:" + folder) << lines[0];
  }
  // The text itself as the setup command reads: the quoted program, -A and
  // the quoted folder, its backslash doubled only before the closing quote.
  const std::vector<std::string> lines = RoundTrip({"-A", "-D:C:\\Program Files\\Pelora\\"});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "\"" + HelperPath() + "\" -A -D:\"C:\\Program Files\\Pelora\\\\\"");
}

TEST_F(ProcessWindowsTest, PlainArgumentsComeBackAsGiven) {
  const std::vector<std::string> args = {
      "plain", "with space", "tab\there", "back\\slash", "ends\\", "ends with space\\", "中文 参数",
      "-x",    "/y:z w",     ""};
  const std::vector<std::string> lines = RoundTrip(args);
  ASSERT_EQ(lines.size(), args.size() + 2);
  EXPECT_EQ(Backslashed(lines[1]), Backslashed(HelperPath()));
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(lines[i + 2], args[i]) << lines[0];
}

TEST_F(ProcessWindowsTest, AQuoteInAnArgumentOrTheProgramIsRefusedBeforeAnythingStarts) {
  const std::string report = temp_.Join("never.txt");
  SetHelperMode("record", report);
  const std::vector<std::vector<std::string>> cases = {
      {HelperPath(), "-D:C:\\a\" -evil"},
      {HelperPath(), "x\"y"},
      {HelperPath(), "-A", "\""},
  };
  for (const auto& argv : cases) {
    platform::ProcessLauncher launcher(argv);
    EXPECT_FALSE(launcher.Started()) << argv.back();
    EXPECT_EQ(launcher.error(), platform::SystemError::Win32(ERROR_INVALID_PARAMETER))
        << argv.back();
  }
  EXPECT_FALSE(platform::RunElevated(HelperPath(), {"-D:C:\\a\" -x"}, temp_.path()));
  ::Sleep(200);
  EXPECT_EQ(ReadReport(report), "");
}

TEST_F(ProcessWindowsTest, AMissingProgramFailsWithTheWin32ErrorAndNoSearch) {
  platform::ProcessLauncher missing({temp_.Join("missing.exe"), "-A"});
  EXPECT_FALSE(missing.Started());
  EXPECT_TRUE(missing.error().IsWin32(ERROR_FILE_NOT_FOUND) ||
              missing.error().IsWin32(ERROR_PATH_NOT_FOUND))
      << missing.error();
  // The Win32 code named by the system's text for it, never by strerror's
  // for the errno of the same number (2: ENOENT).
  EXPECT_NE(missing.error().Describe().find("(Win32 error "), std::string::npos) << missing.error();
  EXPECT_EQ(missing.error().Describe().find(platform::ErrorText(ENOENT)), std::string::npos)
      << missing.error();
  EXPECT_FALSE(platform::IsStartAccessDenied(missing.error()));
  EXPECT_FALSE(platform::IsStartElevationRequired(missing.error()));
  // A bare name is this folder's file, never one found on the search path.
  platform::ProcessLauncher bare({"cmd.exe", "/c", "exit"});
  EXPECT_FALSE(bare.Started());
  platform::ProcessLauncher::Options search;
  search.search_path = true;
  platform::ProcessLauncher searched({"cmd.exe"}, search);
  EXPECT_FALSE(searched.Started());
  EXPECT_EQ(searched.error(), platform::SystemError::Win32(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(platform::IsStartAccessDenied(platform::SystemError::Win32(ERROR_ACCESS_DENIED)));
  EXPECT_TRUE(platform::IsStartElevationRequired(platform::SystemError::Win32(740)));
  // An errno of the same number is another cause.
  EXPECT_FALSE(platform::IsStartAccessDenied(platform::SystemError::Errno(ERROR_ACCESS_DENIED)));
  EXPECT_FALSE(platform::IsStartAccessDenied(platform::SystemError::Errno(EACCES)));
}

using CheckedStartWindowsTest = windows_test::LocalFolderTest;

TEST_F(CheckedStartWindowsTest, TheCheckedFileIsStartedAndStaysShutToWritersUntilThen) {
  // The helper copied into the folder plays the package.
  const std::string package = Join("Setup.exe");
  ASSERT_TRUE(::CopyFileW(platform::NativePath(HelperPath()).c_str(),
                          platform::NativePath(package).c_str(), TRUE));
  platform::FolderHandle folder = platform::OpenFolderSafely(folder_.path() + "/", false);
  ASSERT_TRUE(folder.fd.valid()) << folder.part << " " << folder.error;
  int error = 0;
  platform::UniqueFd held = platform::OpenOwnFileAt(folder.fd.get(), "Setup.exe", &error);
  ASSERT_TRUE(held.valid()) << error;

  // Nobody may write, replace or remove it while it is held.
  const std::wstring native = platform::NativePath(package);
  HANDLE writer = ::CreateFileW(native.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_FALSE(::DeleteFileW(native.c_str()));
  EXPECT_FALSE(::MoveFileExW(native.c_str(), platform::NativePath(Join("moved.exe")).c_str(), 0));

  const std::string report = Join("started.txt");
  SetHelperMode("record", report);
  platform::ProcessLauncher::Options options;
  options.exec_fd = held.get();
  platform::ProcessLauncher launcher({package, "-A", "-D:" + folder_.path() + "\\"}, options);
  ASSERT_TRUE(launcher.Started()) << launcher.error();
  EXPECT_EQ(launcher.Wait(), 0);
  const std::vector<std::string> lines = Lines(ReadReport(report));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "-D:" + folder_.path() + "\\");

  // Closed, it is the user's file again.
  held.reset();
  EXPECT_TRUE(::DeleteFileW(native.c_str()));
}

TEST_F(ProcessWindowsTest, TheStandardStreamsGivenAreTheOnlyHandlesPassed) {
  const std::string out = temp_.Join("out.txt");
  int error = 0;
  platform::UniqueFd fd = platform::OpenInFolder(out, O_WRONLY | O_CREAT | O_TRUNC, 0600, &error);
  ASSERT_TRUE(fd.valid()) << error;
  SetHelperMode("echo", "");
  platform::ProcessLauncher::Options options;
  options.stdout_fd = fd.get();
  platform::ProcessLauncher launcher({HelperPath()}, options);
  ASSERT_TRUE(launcher.Started()) << launcher.error();
  EXPECT_EQ(launcher.Wait(), 0);
  fd.reset();
  EXPECT_EQ(test_support::ReadFile(out), "echo");
}

TEST_F(ProcessWindowsTest, TheElevatedStartPassesTheArgumentsAsTheDirectStartDoes) {
  const std::string report = temp_.Join("elevated.txt");
  SetHelperMode("record", report);
  const std::string folder = "C:\\Program Files\\中文 Pelora\\";
  ASSERT_TRUE(platform::RunElevated(HelperPath(), {"-A", "-D:" + folder}, temp_.path() + "\\"));
  ASSERT_TRUE(WaitForReport(report, "\n-D:"));
  // The report is written in one call; give its end a moment to land.
  const std::vector<std::string> lines = Lines(ReadReport(report));
  ASSERT_EQ(lines.size(), 4u) << ReadReport(report);
  EXPECT_EQ(lines[2], "-A");
  EXPECT_EQ(lines[3], "-D:" + folder);
}

TEST_F(ProcessWindowsTest, TheInstallersElevatedCopyGetsItsSwitchesInItsOwnGrammar) {
  const std::string report = temp_.Join("relaunch.txt");
  SetHelperMode("record", report);
  // The copy's parser ends a quoted value at the next quote and undoes no
  // runtime escape: the folder must arrive as it stands.
  ASSERT_TRUE(platform::RunElevatedWithHandoff(HelperPath(),
                                               {"-runasadmin", "-dir:C:\\安装 目录\\", "-handoff"},
                                               temp_.path() + "\\", {"LANG=zh_CN.UTF-8"}));
  // The runtime's own split would misread this line: only its raw text counts.
  ASSERT_TRUE(WaitForReport(report, "-handoff"));
  const std::vector<std::string> lines = Lines(ReadReport(report));
  ASSERT_FALSE(lines.empty());
  const std::string line = lines[0];
  EXPECT_NE(line.find(" -runasadmin -dir:\"C:\\安装 目录\\\" -handoff"), std::string::npos) << line;
  EXPECT_TRUE(
      platform::ReceiveHandoff([](const std::string&, const std::string&) { return true; }));
}

TEST(BrowserWindowsTest, OnlyWebAddressesReachTheShell) {
  const char* refused[] = {
      "file:///C:/Windows/System32/calc.exe",
      "C:\\Windows\\System32\\calc.exe",
      "javascript:alert(1)",
      "ms-settings:",
      "\\\\server\\share\\x.exe",
      "http://",
      "https://",
      "https://example.com/a b",
      "https://example.com/\tx",
      "",
  };
  for (const char* url : refused) EXPECT_FALSE(platform::OpenInBrowser(url)) << url;
}

class SingleInstanceWindowsTest : public TempDirTest {
 protected:
  // A name of this test's own, so that parallel runs never meet.
  std::string Name() const {
    return "PeloraTestInstance" + std::to_string(::GetCurrentProcessId());
  }

  // The helper's verdict on the name: "first" or "second".
  std::string ChildVerdict() {
    const std::string report = temp_.Join("instance-" + std::to_string(++runs_) + ".txt");
    SetHelperMode("instance", report);
    ::SetEnvironmentVariableW(L"PELORA_HELPER_NAME", platform::Utf8ToWide(Name()).c_str());
    platform::ProcessLauncher child({HelperPath()});
    EXPECT_TRUE(child.Started()) << child.error();
    if (!child.Started()) return {};
    const int status = child.Wait();
    const std::string verdict = ReadReport(report);
    EXPECT_EQ(status, verdict == "second\n" ? 10 : 0);
    return verdict;
  }

  int runs_ = 0;
};

TEST_F(SingleInstanceWindowsTest, ASecondProcessIsNotFirstWhileTheFirstRuns) {
  EXPECT_EQ(ChildVerdict(), "first\n");
  {
    platform::SingleInstance first(Name());
    ASSERT_TRUE(first.IsFirstInstance());
    EXPECT_TRUE(first.IsFirstInstance());  // asking again keeps the answer
    EXPECT_EQ(ChildVerdict(), "second\n");
    platform::SingleInstance again(Name());
    EXPECT_FALSE(again.IsFirstInstance());
    EXPECT_TRUE(platform::SingleInstance::RuntimeFolder().empty());
  }
  // The event went with the first instance.
  EXPECT_EQ(ChildVerdict(), "first\n");
}

TEST_F(SingleInstanceWindowsTest, TheFirstInstancesWindowIsFoundAndShown) {
  platform::SingleInstance later(Name());
  later.SetWindowIdentity("DlgMainC3789B923C0", "Pelora动态壁纸");
  ASSERT_FALSE(later.AskFirstToComeForward()) << "a window of that class runs already";

  const std::string report = temp_.Join("window.txt");
  SetHelperMode("window", report);
  platform::ProcessLauncher first({HelperPath()});
  ASSERT_TRUE(first.Started()) << first.error();
  // Its first line: "ready", or "no window" on a system without a display.
  ASSERT_TRUE(WaitForReport(report, "\n")) << "the helper never reported";
  if (ReadReport(report) != "ready\n") {
    const std::string said = ReadReport(report);
    first.Wait();
    if (said == "no window\n") {
      GTEST_SKIP() << "no window opens here (Wine without a display; the xvfb run has one)";
    }
    FAIL() << "the helper's window never came up: " << said;
  }
  // Another title or class is another program's window.
  platform::SingleInstance other(Name());
  other.SetWindowIdentity("DlgMainC3789B923C0", "Pelora");
  EXPECT_FALSE(other.AskFirstToComeForward());
  EXPECT_TRUE(later.AskFirstToComeForward());
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_NE(ReadReport(report).find("shown\n"), std::string::npos);
}

}  // namespace
