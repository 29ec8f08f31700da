#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/translation.h"

// The switch of the elevated copy that takes part in the hand-over: it reads
// the session variables from its standard input and answers once its window
// is up (platform/elevation.h).
inline constexpr char kHandoffSwitch[] = "handoff";

// Texts the folder checks show, through Translate().
inline constexpr char kFolderNotWritableText[] =
    PELORA_TR_NOOP("没有权限对该目录进行写操作，请更换到其他目录！");
inline constexpr char kFolderNotWritableCaption[] = PELORA_TR_NOOP("错误");
inline constexpr char kRunAsAdminText[] = PELORA_TR_NOOP("请使用管理员权限运行");
inline constexpr char kCreateFolderFailedText[] =
    PELORA_TR_NOOP("创建目录失败，请选择其他的安装目录！");
// The folder, or a folder on its way, belongs to another user or others may
// write into it: whoever can change it could swap the package before it runs.
inline constexpr char kFolderUnsafeText[] =
    PELORA_TR_NOOP("该目录不属于当前用户或可被其他用户修改，请更换到其他目录！");
// The folder's file system does not let programs run (mounted noexec).
inline constexpr char kFolderNoExecText[] =
    PELORA_TR_NOOP("该目录所在的磁盘不允许运行程序，请更换到其他目录！");

// What the install checks decided about a folder.
enum class FolderVerdict {
  kAccepted,      // written, created: install there
  kNotWritable,   // the write test failed (kFolderNotWritableText, message box)
  kRelaunched,    // needs the administrator; an elevated copy was started: close
  kNeedsAdmin,    // needs the administrator and no elevated copy started (kRunAsAdminText)
  kCreateFailed,  // the folder could not be made (kCreateFolderFailedText)
  kUnsafe,        // another user could change it (kFolderUnsafeText, message box)
  kNoExec,        // programs cannot run from it (kFolderNoExecText, message box)
};

// The message box text of a refused verdict (kNotWritable, kUnsafe, kNoExec).
const char* FolderRefusalText(FolderVerdict verdict);

// `text` with a '/' appended unless it is empty or already ends with one.
std::string WithTrailingSeparator(std::string text);

// The default folder for the folder field.
std::string DefaultInstallDir();

// The folder a browser selection stands for: the selection, a separator and "Pelora/".
std::string BrowsedInstallDir(const std::string& selection);

// The install checks on the folder text: the write test (which refuses a
// folder another user could change, and one where programs cannot run), the
// creation, and, when the creation is refused for want of rights,
// `relaunch_elevated` (may be empty: no relaunch). `folder` receives the text
// as checked.
FolderVerdict CheckInstallFolder(const std::string& text,
                                 const std::function<bool()>& relaunch_elevated,
                                 std::string* folder);

// The checks of a folder chosen in the browser: the write test as above,
// nothing else (kAccepted, kNotWritable, kUnsafe or kNoExec).
FolderVerdict CheckBrowsedFolder(const std::string& folder);

// The folder the browser opens at for the field's text: the folder it names
// when it exists, else its nearest existing parent; empty for an empty or
// relative text (the browser's own default then).
std::string BrowseStartFolder(const std::string& text);

// Starts this program again as the administrator with "-runasadmin" and
// "-dir:<folder>", in its own folder, handing over the session variables the
// window needs (HandedOverEnvironment, app/elevated_session.h). True only
// once the elevated copy has its window up.
bool RelaunchElevated(const std::string& folder);

// "所需空间：~50MB（可用空间：x.yGB）" for the folder text (0.0 when empty), in
// the user's language.
std::string FormatSpaceLine(const std::string& text);
