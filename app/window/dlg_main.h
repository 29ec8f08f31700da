#pragma once

#include <string>
#include <vector>

#include "app/elevated_install.h"
#include "app/folder_rules.h"
#include "app/install_flow.h"
#include "common/translation.h"
#include "ui/window_impl_base.h"

namespace ui {
class CProgressUI;
}  // namespace ui

// Messages worker threads post to the main window.
inline constexpr ui::UINT WM_DOWNLOAD_PROGRESS = 2026;   // wParam percent
inline constexpr ui::UINT WM_VERSION_QUERY_DONE = 2027;  // lParam 1 aborted, 0 failed
inline constexpr ui::UINT WM_DOWNLOAD_DONE = 2028;       // wParam 1 succeeded, lParam 1 canceled
// A later instance asked this one to come forward (posted from the lock's
// listener thread).
inline constexpr ui::UINT WM_COME_FORWARD = 2029;
// wParam and lParam of the one WM_CLOSE that really closes the main window.
inline constexpr ui::WPARAM CLOSE_MARKER = 8888;

// The confirmation of a close while installing, through Translate().
inline constexpr char kCancelInstallText[] = PELORA_TR_NOOP("下载即将完成，您确定要取消安装吗？");

// The installer's main window and the owner of the install run: the folder
// choice, the start of the installation, the progress with pause and resume,
// the outcome of the flow's worker threads (as posted messages), and the
// orderly shutdown that ends the process's message loop.
class DlgMain : public ui::WindowImplBase, public InstallEvents {
 public:
  static constexpr ui::UINT kStyle = 0x96C80000;  // popup window, dialog frame, visible, clipping

  DlgMain();
  ~DlgMain() override;

  std::string GetWindowClassName() const override { return "DlgMainC3789B923C0"; }
  std::string GetSkinFile() const override { return "main.xml"; }
  void Notify(ui::TNotifyUI& msg) override;

  // The folder field's first text instead of the default folder (the
  // elevated copy's -dir:); call before Create.
  void SetInitialFolder(const std::string& folder) { initialFolder = folder; }
  // The installer started as the elevated helper (this program by default).
  void SetElevatedProgram(const std::string& program) { elevated.SetProgram(program); }

  // Stores the folder and starts the release lookup.
  void StartInstall(const std::string& folder);
  // The orderly shutdown: hide, report 26 when install was never pressed,
  // stop the download and the lookup and wait for both, then post the
  // marked close. The only code that posts it.
  void CloseInstaller();
  // Writes the space line into `lblInfo` when the layout has one.
  void UpdateSpaceInfo();

  // InstallEvents, on worker threads: each posts its message to the window.
  void OnLookupDone(bool aborted) override;
  void OnProgress(int percent) override;
  void OnDownloadDone(bool succeeded, bool canceled) override;

  bool IsNotStarted() const { return notStarted; }
  bool IsInstalling() const { return installing; }
  const InstallFlow& Flow() const { return flow; }

 protected:
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                  bool& handled) override;
  // Enter and Escape are left to the controls: neither closes the window.
  bool ResponseDefaultKeyEvent(ui::WPARAM virtual_key) override;
  void OnFinalMessage(ui::HWND hwnd) override;

  // The folder browser; false when the user canceled it. The selection is the
  // chosen folder as the system names it.
  // Opens the folder browser at `start` (empty: its default).
  virtual bool BrowseForFolder(const std::string& start, std::string* selection);

 private:
  void OnWindowInit();
  void OnBrowseClick();
  void OnInstallClick();
  void OnOperateClick(ui::CControlUI* sender);
  void OnCloseClick();
  void OnDownloadDoneMessage(bool succeeded, bool canceled);
  // The message box of a refused folder (its text by the verdict).
  void ShowFolderRefused(FolderVerdict verdict);
  // The helper's verdict on the folder, shown as the window's own would be.
  void ShowHelperRefusal(FolderVerdict verdict);
  // The install run this window shows: the helper's, or the flow's own.
  int32_t EngineState();
  void Pause();
  void Resume();
  SetupLaunch LaunchSetup();
  std::string DownloadUrl() const;
  // A DlgWarning over this window with the text (a catalog text) in the
  // user's language; true when it ended with OK.
  bool Warn(const std::string& text, bool showCancel);
  // The fallback of a failed install: the package's address in the browser.
  void OpenDownloadPage();

  bool notStarted = true;
  bool installing = false;
  bool closing = false;  // CloseInstaller ran: the window stays hidden
  // The close confirmation is up: the flow's outcome waits for the answer.
  bool confirmingClose = false;
  struct Deferred {
    ui::UINT msg;
    ui::WPARAM wparam;
    ui::LPARAM lparam;
  };
  std::vector<Deferred> deferred;
  std::string initialFolder;
  ui::CControlUI* pathEdit = nullptr;
  ui::CProgressUI* progressBar = nullptr;
  ui::CControlUI* progressLabel = nullptr;
  ui::CControlUI* operateButton = nullptr;
  ui::CControlUI* folderPanel = nullptr;
  ui::CControlUI* progressPanel = nullptr;
  // The install the elevated helper runs for a folder only the administrator
  // may create (Linux): this window shows its progress.
  ElevatedInstall elevated;
  // The lookup client, the engine and the install folder, package path and
  // address live in the flow. Last member: it is shut down before the rest goes.
  InstallFlow flow;
};
