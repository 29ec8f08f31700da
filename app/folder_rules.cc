/*
 * Decides whether an install may go into a folder and prepares the texts shown about it.
 * CheckInstallFolder runs the write test, then creates the folder, and turns to the caller's
 * relaunch callback only when access was denied. CheckBrowsedFolder stops after the write test.
 * RelaunchElevated starts an elevated copy with the folder as a switch, and the other functions
 * shape paths and strings for display and browsing.
 */
#include "app/folder_rules.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/elevated_session.h"
#include "platform/default_folder.h"
#include "platform/directory_tree.h"
#include "platform/disk_space.h"
#include "platform/elevation.h"
#include "platform/file.h"
#include "platform/file_name.h"
#include "platform/safe_file.h"
#include "platform/self_path.h"

namespace {

constexpr int kRequiredSpaceMB = 50;

// The write test, then whether programs may run from the folder.
FolderVerdict WriteTestVerdict(const std::string& checked) {
  switch (platform::TestFolderWritable(checked)) {
    case platform::WriteTest::kUntrusted:
      return FolderVerdict::kUnsafe;
    case platform::WriteTest::kNotWritable:
      return FolderVerdict::kNotWritable;
    case platform::WriteTest::kWritable:
      break;
  }
  platform::FolderHandle handle = platform::OpenFolderSafely(checked, false);
  if (handle.fd.valid() && platform::IsOnNoExecMount(handle.fd.get())) {
    return FolderVerdict::kNoExec;
  }
  return FolderVerdict::kAccepted;
}

}  // namespace

const char* FolderRefusalText(FolderVerdict verdict) {
  switch (verdict) {
    case FolderVerdict::kUnsafe:
      return kFolderUnsafeText;
    case FolderVerdict::kNoExec:
      return kFolderNoExecText;
    case FolderVerdict::kNeedsAdmin:
    case FolderVerdict::kRelaunched:
      return kRunAsAdminText;
    case FolderVerdict::kCreateFailed:
      return kCreateFolderFailedText;
    case FolderVerdict::kNotWritable:
    case FolderVerdict::kAccepted:
      break;
  }
  return kFolderNotWritableText;
}

std::string WithTrailingSeparator(std::string text) {
  // Empty text stays empty, since a separator alone would name the file system's root.
  if (!text.empty() && !platform::IsPathSeparator(text.back())) text += platform::PathSeparator();
  return text;
}

std::string DefaultInstallDir() {
  return platform::DefaultInstallFolder();
}

std::string BrowsedInstallDir(const std::string& selection) {
  const char separator = platform::PathSeparator();
  std::string folder = selection;
  if (folder.empty() || !platform::IsPathSeparator(folder.back())) folder += separator;
  return folder + "Pelora" + separator;
}

FolderVerdict CheckInstallFolder(const std::string& text,
                                 const std::function<bool()>& relaunch_elevated,
                                 std::string* folder) {
  std::string checked = WithTrailingSeparator(text);
  // Set before any check, so the caller gets the text of a refused folder too.
  if (folder != nullptr) *folder = checked;
  FolderVerdict verdict = WriteTestVerdict(checked);
  int error = 0;
  bool untrusted = false;
  // The write test gives no error code, so the creation is tried here to learn why it failed.
  // Without a callback the chain stops before that attempt. A creation that succeeds, or fails for
  // another reason, leaves the verdict at kNotWritable.
  if (verdict == FolderVerdict::kNotWritable && relaunch_elevated &&
      platform::ElevatedCopyRunsHeadless() &&
      !platform::CreateDirectoryTree(checked, &error, &untrusted) && !untrusted &&
      platform::IsAccessDeniedError(error)) {
    // The write test creates the folder first, so on Linux a folder only the
    // administrator may create fails there; the elevated helper installs it.
    return relaunch_elevated() ? FolderVerdict::kRelaunched : FolderVerdict::kNeedsAdmin;
  }
  if (verdict != FolderVerdict::kAccepted) return verdict;
  if (platform::CreateDirectoryTree(checked, &error, &untrusted)) return FolderVerdict::kAccepted;
  // Tested before the error code, so an untrusted path is not answered with a relaunch.
  if (untrusted) return FolderVerdict::kUnsafe;
  if (!platform::IsAccessDeniedError(error)) return FolderVerdict::kCreateFailed;
  if (relaunch_elevated && relaunch_elevated()) return FolderVerdict::kRelaunched;
  return FolderVerdict::kNeedsAdmin;
}

// No relaunch is tried here: a failed write test comes back as kNotWritable even where
// CheckInstallFolder would go on to an elevated copy.
FolderVerdict CheckBrowsedFolder(const std::string& folder) {
  return WriteTestVerdict(WithTrailingSeparator(folder));
}

bool RelaunchElevated(const std::string& folder) {
  std::string self = platform::SelfExecutablePath();
  if (self.empty()) return false;
  std::string directory, name;
  platform::SplitPath(self, &directory, &name);
  // Without its trailing separators (the copy adds one back): a quoted value
  // that ends in '\' needs it doubled for Windows' argument rules, and the
  // copy's switch grammar would keep the doubling. A drive's root stays.
  std::string shown = folder;
  // "/opt/app//" becomes "/opt/app". The size test keeps "/" from becoming empty and the index
  // below in range.
  while (shown.size() > 1 && platform::IsPathSeparator(shown.back()) &&
         shown[shown.size() - 2] != ':') {
    shown.pop_back();
  }
  return platform::RunElevatedWithHandoff(
      self, {"-runasadmin", "-dir:" + shown, std::string("-") + kHandoffSwitch}, directory,
      HandedOverEnvironment());
}

std::string BrowseStartFolder(const std::string& text) {
  // Going through u8string makes the path read the bytes as UTF-8, also on Windows, where a plain
  // string would be taken in the local code page.
  std::filesystem::path path(std::u8string(text.begin(), text.end()));
  if (text.empty() || !path.is_absolute()) return {};
  path = path.lexically_normal();
  // "/a/b/" keeps an empty last part; the folder is "/a/b".
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  std::error_code error;
  // With only "/home/u" present, "/home/u/new/sub" climbs two steps. The error_code form returns
  // false for a missing path instead of throwing. A root is its own parent, so the test inside
  // ends the loop when even the root is no directory.
  while (!std::filesystem::is_directory(path, error)) {
    if (!path.has_relative_path()) return {};
    path = path.parent_path();
  }
  const std::u8string found = path.u8string();
  return std::string(found.begin(), found.end());
}

std::string FormatSpaceLine(const std::string& text) {
  float free_gb = 0.0f;
  if (!text.empty()) free_gb = platform::GetFreeSpaceMB(text) * (1.0f / 1024.0f);
  char line[260];
  // A translation must keep %d before %.1f to match the arguments. 1536 MB free shows as 1.5, and
  // text beyond 259 bytes is cut.
  std::snprintf(line, sizeof line, Translate("所需空间：~%dMB（可用空间：%.1fGB）"),
                kRequiredSpaceMB, static_cast<double>(free_gb));
  return line;
}
