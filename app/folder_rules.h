#pragma once

#include <functional>
#include <string>

// Texts the folder checks show.
inline constexpr char kFolderNotWritableText[] = "没有权限对该目录进行写操作，请更换到其他目录！";
inline constexpr char kFolderNotWritableCaption[] = "错误";
inline constexpr char kRunAsAdminText[] = "请使用管理员权限运行";
inline constexpr char kCreateFolderFailedText[] = "创建目录失败，请选择其他的安装目录！";

// What the install checks decided about a folder.
enum class FolderVerdict {
  kAccepted,      // written, created: install there
  kNotWritable,   // the write test failed (kFolderNotWritableText, message box)
  kRelaunched,    // needs the administrator; an elevated copy was started: close
  kNeedsAdmin,    // needs the administrator and no elevated copy started (kRunAsAdminText)
  kCreateFailed,  // the folder could not be made (kCreateFolderFailedText)
};

// `text` with a '/' appended unless it is empty or already ends with one.
std::string WithTrailingSeparator(std::string text);

// The default folder for the folder field.
std::string DefaultInstallDir();

// The folder a browser selection stands for: the selection, a separator and "Pelora/".
std::string BrowsedInstallDir(const std::string& selection);

// The install checks on the folder text: the write test, the creation, and,
// when the creation is refused for want of rights, `relaunch_elevated` (may
// be empty: no relaunch). `folder` receives the text as checked.
FolderVerdict CheckInstallFolder(const std::string& text,
                                 const std::function<bool()>& relaunch_elevated,
                                 std::string* folder);

// Starts this program again as the administrator with "-runasadmin", in its
// own folder. False when that did not happen.
bool RelaunchElevated();

// "所需空间：~50MB（可用空间：x.yGB）" for the folder text (0.0 when empty).
std::string FormatSpaceLine(const std::string& text);
