/*
 * Support for tests that start a helper program and learn from a report file what it did. The mode
 * and report path go into this process's environment, which a child inherits by default when it
 * starts, so they must be set before that. The test then polls the file until the awaited text
 * appears.
 */
#include "tests/platform/windows_test_helper.h"

#include <fcntl.h>
#include <windows.h>
// Needs windows.h first.
#include <shlobj.h>

#include <chrono>
#include <thread>

#include "platform/file.h"
#include "platform/self_path.h"
#include "platform/wide_text.h"
#include "platform/win/win32.h"

namespace windows_test {

namespace {

// Generous for a loaded machine; a helper that never reports fails the test.
constexpr auto kReportWait = std::chrono::seconds(60);

}  // namespace

// Expects the helper beside the test program. The + 1 keeps the separator; with none found, npos +
// 1 wraps to 0 and the bare file name is left.
std::string HelperPath() {
  const std::string self = platform::SelfExecutablePath();
  return self.substr(0, self.find_last_of("/\\") + 1) + "platform_windows_helper.exe";
}

void SetHelperMode(const std::string& mode, const std::string& report_file) {
  ::SetEnvironmentVariableW(L"PELORA_HELPER_MODE", platform::Utf8ToWide(mode).c_str());
  ::SetEnvironmentVariableW(L"PELORA_HELPER_FILE", platform::Utf8ToWide(report_file).c_str());
}

std::string ReadReport(const std::string& path) {
  return ReadText(path);
}

// Each read starts at the length gathered so far, and the loop ends at the end of the file or on
// an error. A file that cannot be opened therefore gives empty text, just as an empty one does,
// which lets WaitForReport poll before the helper has written anything.
std::string ReadText(const std::string& path) {
  int error = 0;
  platform::UniqueFd fd = platform::OpenInFolder(path, O_RDONLY, 0, &error);
  std::string text;
  char buffer[4096];
  for (int64_t n; fd.valid() && (n = platform::ReadAt(fd.get(), buffer, sizeof buffer,
                                                      static_cast<int64_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

bool WriteText(const std::string& path, const std::string& data) {
  return platform::ReplaceFileContents(path, data) == 0;
}

// Also true for a folder, since only the attributes are asked for.
bool Exists(const std::string& path) {
  return ::GetFileAttributesW(platform::NativePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void LocalFolderTest::SetUp() {
  wchar_t local[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(
      ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)));
  int error = 0;
  ASSERT_TRUE(folder_.Create(&error, platform::WideToUtf8(local))) << error;
}

std::string LocalFolderTest::Join(const std::string& name) const {
  return folder_.path() + "\\" + name;
}

// Matches the text anywhere in the file, so a line left from an earlier run counts at once; use a
// fresh report path for each wait on the same word.
bool WaitForReport(const std::string& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kReportWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadReport(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace windows_test
