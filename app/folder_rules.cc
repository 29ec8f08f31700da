#include "app/folder_rules.h"

#include <cstdio>

#include "platform/default_folder.h"
#include "platform/directory_tree.h"
#include "platform/disk_space.h"
#include "platform/elevation.h"
#include "platform/self_path.h"

namespace {

constexpr int kRequiredSpaceMB = 50;

}  // namespace

std::string WithTrailingSeparator(std::string text) {
  if (!text.empty() && text.back() != '/') text += '/';
  return text;
}

std::string DefaultInstallDir() {
  return platform::DefaultInstallFolder();
}

std::string BrowsedInstallDir(const std::string& selection) {
  std::string folder = selection;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + "Pelora/";
}

FolderVerdict CheckInstallFolder(const std::string& text,
                                 const std::function<bool()>& relaunch_elevated,
                                 std::string* folder) {
  std::string checked = WithTrailingSeparator(text);
  if (folder != nullptr) *folder = checked;
  if (!platform::IsFolderWritable(checked)) return FolderVerdict::kNotWritable;
  int error = 0;
  if (platform::CreateDirectoryTree(checked, &error)) return FolderVerdict::kAccepted;
  if (!platform::IsAccessDeniedError(error)) return FolderVerdict::kCreateFailed;
  if (relaunch_elevated && relaunch_elevated()) return FolderVerdict::kRelaunched;
  return FolderVerdict::kNeedsAdmin;
}

bool RelaunchElevated() {
  std::string self = platform::SelfExecutablePath();
  if (self.empty()) return false;
  std::string directory = self.substr(0, self.rfind('/') + 1);
  return platform::RunElevated(self, {"-runasadmin"}, directory);
}

std::string FormatSpaceLine(const std::string& text) {
  float free_gb = 0.0f;
  if (!text.empty()) free_gb = platform::GetFreeSpaceMB(text) * (1.0f / 1024.0f);
  char line[260];
  std::snprintf(line, sizeof line, "所需空间：~%dMB（可用空间：%.1fGB）", kRequiredSpaceMB,
                static_cast<double>(free_gb));
  return line;
}
