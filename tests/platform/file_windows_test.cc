// Windows only: reparse points at a name, the names Windows gives a meaning,
// and the wide paths every Win32 call gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/file_name.h"
#include "platform/wide_text.h"
#include "platform/win/win32.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDirTest;
using FileWindowsTest = TempDirTest;

std::string Content(const std::string& path) {
  int error = 0;
  platform::UniqueFd fd = platform::OpenInFolder(path, O_RDONLY, 0, &error);
  if (!fd.valid()) return "<" + platform::ErrorText(error) + ">";
  std::string bytes(256, '\0');
  const int64_t n = platform::ReadAt(fd.get(), bytes.data(), bytes.size(), 0);
  return n < 0 ? "<read failed>" : bytes.substr(0, static_cast<size_t>(n));
}

void Write(const std::string& path, const std::string& data) {
  ASSERT_EQ(platform::ReplaceFileContents(path, data), 0) << path;
}

// True once `link` stands as a reparse point. On Windows a symbolic link
// needs developer mode or a privilege. Wine 8 reports success but makes
// nothing, and shows a link made on the host as the file it points at, so
// there the refusal cannot be seen.
bool MakeLink(const std::string& link, const std::string& target) {
  const std::wstring from = platform::NativePath(link);
  const std::wstring to = platform::NativePath(target);
  if (!::CreateSymbolicLinkW(from.c_str(), to.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(from.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST_F(FileWindowsTest, AReparsePointAtTheNameIsNeverOpenedWrittenOrReplacedThrough) {
  const std::string victim = temp_.Join("victim");
  Write(victim, "keep");
  if (!MakeLink(temp_.Join("link"), victim) || !MakeLink(temp_.Join("index.tmp"), victim)) {
    GTEST_SKIP() << "this system makes no symbolic link that shows as a reparse point";
  }
  const int kFlags[] = {O_RDONLY, O_RDWR, O_RDWR | O_CREAT, O_WRONLY | O_CREAT | O_TRUNC,
                        O_RDWR | O_CREAT | O_EXCL};
  for (int flags : kFlags) {
    int error = 0;
    platform::UniqueFd fd = platform::OpenInFolder(temp_.Join("link"), flags, 0600, &error);
    EXPECT_FALSE(fd.valid()) << "flags " << flags;
    EXPECT_EQ(error, (flags & O_EXCL) != 0 ? EEXIST : ELOOP) << "flags " << flags;
  }
  // The replacement's temporary name holds a planted link: it is removed, never followed.
  ASSERT_EQ(platform::ReplaceFileContents(temp_.Join("index"), "new", {".tmp"}), 0);
  EXPECT_EQ(Content(temp_.Join("index")), "new");
  // Removing the link leaves what it pointed at.
  EXPECT_EQ(platform::RemoveFile(temp_.Join("link")), 0);
  EXPECT_EQ(Content(victim), "keep");
}

TEST_F(FileWindowsTest, AFileOpenElsewhereCanStillBeMovedOverAndRemoved) {
  const std::string temporary = temp_.Join("setup.exe.quern");
  Write(temporary, "data");
  Write(temp_.Join("setup.exe"), "old");
  int error = 0;
  // The engine's hashing and syncing descriptors stay open across the final move.
  platform::UniqueFd reader = platform::OpenInFolder(temporary, O_RDONLY, 0, &error);
  ASSERT_TRUE(reader.valid()) << platform::ErrorText(error);
  ASSERT_EQ(platform::MoveFileOver(temporary, temp_.Join("setup.exe")), 0);
  EXPECT_EQ(Content(temp_.Join("setup.exe")), "data");
  platform::UniqueFd target = platform::OpenInFolder(temp_.Join("setup.exe"), O_RDONLY, 0, &error);
  ASSERT_TRUE(target.valid());
  EXPECT_EQ(platform::RemoveFile(temp_.Join("setup.exe")), 0);
}

TEST(FileNameWindowsTest, DevicesStreamsAndTrailingDotsAreNoFileNames) {
  const std::pair<std::string, bool> cases[] = {
      {"con", false},       {"CON.txt", false},   {"nul ", false},       {"Com1.log", false},
      {"lpt9", false},      {"AUX", false},       {"a:b", false},        {"C:", false},
      {"a<b", false},       {"a|b", false},       {"what?", false},      {"star*", false},
      {"quote\"", false},   {"name.", false},     {"name ", false},      {"a\\b", false},
      {"tab\tname", false}, {"com10", true},      {"console.exe", true}, {"nul_file", true},
      {"lpt", true},        {"安装包.exe", true}, {".hidden", true},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(platform::IsPlainFileName(name), plain) << name;
}

TEST(NativePathWindowsTest, PathsBecomeAbsoluteVerbatimAndBackslashed) {
  EXPECT_EQ(platform::NativePath("C:/a/b/../c"), L"\\\\?\\C:\\a\\c");
  EXPECT_EQ(platform::NativePath("C:\\下载\\x.exe"),
            L"\\\\?\\C:\\" + platform::Utf8ToWide("下载") + L"\\x.exe");
  EXPECT_EQ(platform::NativePath("//server/share/f"), L"\\\\?\\UNC\\server\\share\\f");
  EXPECT_EQ(platform::NativePath("\\\\?\\C:\\kept as\\is."), L"\\\\?\\C:\\kept as\\is.");
  const std::wstring relative = platform::NativePath("file.bin");
  EXPECT_EQ(relative.rfind(L"\\\\?\\", 0), 0u);
  EXPECT_EQ(relative.substr(relative.size() - 9), L"\\file.bin");
  EXPECT_TRUE(platform::NativePath("").empty());
  EXPECT_TRUE(platform::NativePath("bad \xFF").empty());
}

TEST(ErrnoFromWin32WindowsTest, TheCommonErrorsKeepTheirMeaning) {
  const std::pair<DWORD, int> cases[] = {
      {ERROR_SUCCESS, 0},
      {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_FILE_EXISTS, EEXIST},
      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_NOT_SAME_DEVICE, EXDEV},
      {ERROR_GEN_FAILURE, EIO},
  };
  for (const auto& [win32, expected] : cases) EXPECT_EQ(platform::ErrnoFromWin32(win32), expected);
}

}  // namespace
