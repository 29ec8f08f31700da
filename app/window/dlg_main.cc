#include "app/window/dlg_main.h"

#include <json/value.h>

#include <cstdio>

#include "app/folder_rules.h"
#include "app/window/dlg_warning.h"
#include "common/address_text.h"
#include "common/debug_log.h"
#include "common/translation.h"
#include "platform/browser.h"
#include "platform/elevation.h"
#include "telemetry/statistics.h"
#include "ui/folder_browser.h"
#include "ui/progress.h"
#include "ui/toolkit.h"

namespace {

constexpr char kBrowseTitle[] = PELORA_TR_NOOP("选择安装路径");
constexpr char kPauseText[] = PELORA_TR_NOOP("暂停下载");
constexpr char kResumeText[] = PELORA_TR_NOOP("继续下载");
constexpr char kInstallingText[] = PELORA_TR_NOOP("正在安装");
constexpr int kEngineDownloading = 1;
constexpr int kEnginePaused = 2;

}  // namespace

DlgMain::DlgMain() : elevated(this), flow(this) {}

DlgMain::~DlgMain() {
  // Worker threads post to this window: they end before anything of it goes.
  elevated.Shutdown();
  flow.Shutdown();
}

void DlgMain::Notify(ui::TNotifyUI& msg) {
  WindowImplBase::Notify(msg);
  if (msg.sType == "windowinit") {
    OnWindowInit();
    return;
  }
  if (msg.sType != "click" || msg.pSender == nullptr) return;
  const std::string& name = msg.pSender->GetName();
  if (name == "btnClose") {
    OnCloseClick();
  } else if (name == "btnMin") {
    SendMessage(ui::WM_SYSCOMMAND, ui::SC_MINIMIZE, 0);
  } else if (name == "btnOperate") {
    OnOperateClick(msg.pSender);
  } else if (name == "btnBrowser") {
    OnBrowseClick();
  } else if (name == "btnInstall") {
    OnInstallClick();
  }
}

void DlgMain::OnWindowInit() {
  pathEdit = FindControl("edtPath");
  progressBar = FindControl<ui::CProgressUI>("progress");
  progressLabel = FindControl("lblProgressValue");
  operateButton = FindControl("btnOperate");
  progressPanel = FindControl("vlProgress");
  folderPanel = FindControl("vlFolder");
  if (progressPanel != nullptr) progressPanel->SetVisible(false);
  if (folderPanel != nullptr) folderPanel->SetVisible(true);
  if (pathEdit != nullptr) {
    pathEdit->SetText(initialFolder.empty() ? DefaultInstallDir() : initialFolder);
  }
  UpdateSpaceInfo();
}

void DlgMain::UpdateSpaceInfo() {
  if (pathEdit == nullptr) return;
  const std::string line = FormatSpaceLine(pathEdit->GetText());
  if (ui::CControlUI* info = FindControl("lblInfo")) info->SetText(line);
}

void DlgMain::OnCloseClick() {
  if (!installing) {
    CloseInstaller();
    return;
  }
  // The dialog's loop keeps dispatching: an outcome arriving meanwhile (the
  // download done, say) must not start the setup the user is about to cancel.
  confirmingClose = true;
  const bool confirmed = Warn(kCancelInstallText, true);
  confirmingClose = false;
  std::vector<Deferred> pending;
  pending.swap(deferred);
  if (confirmed) {
    CloseInstaller();
    return;
  }
  for (const Deferred& d : pending) PostMessage(d.msg, d.wparam, d.lparam);
}

void DlgMain::OnOperateClick(ui::CControlUI* sender) {
  // The text flips whatever the engine does, also before the download has
  // started; the engine follows only from the matching state.
  const std::string text = sender->GetText();
  if (text == Translate(kPauseText)) {
    sender->SetText(Translate(kResumeText));
    if (EngineState() == kEngineDownloading) Pause();
  } else if (text == Translate(kResumeText)) {
    sender->SetText(Translate(kPauseText));
    if (EngineState() == kEnginePaused) Resume();
  }
}

int32_t DlgMain::EngineState() {
  return elevated.Running() ? elevated.EngineState() : flow.EngineState();
}

void DlgMain::Pause() {
  if (elevated.Running()) {
    elevated.Pause();
  } else {
    flow.Pause();
  }
}

void DlgMain::Resume() {
  if (elevated.Running()) {
    elevated.Resume();
  } else {
    flow.Resume();
  }
}

SetupLaunch DlgMain::LaunchSetup() {
  // The helper started the setup itself, from the file it checked.
  return elevated.Running() ? elevated.LaunchSetup() : flow.LaunchSetup();
}

std::string DlgMain::DownloadUrl() const {
  return elevated.Running() ? elevated.downloadUrl() : flow.downloadUrl();
}

bool DlgMain::BrowseForFolder(const std::string& start, std::string* selection) {
  return ui::ChooseFolder(*this, Translate(kBrowseTitle), start, selection);
}

void DlgMain::OnBrowseClick() {
  std::string selection;
  // Where the field points, typed or not; a folder still to be made opens
  // at its nearest existing parent.
  const std::string start = BrowseStartFolder(pathEdit != nullptr ? pathEdit->GetText() : "");
  if (!BrowseForFolder(start, &selection)) return;
  const std::string folder = BrowsedInstallDir(selection);
  // The write test creates the folder: a successful browse leaves it behind.
  const FolderVerdict verdict = CheckBrowsedFolder(folder);
  if (verdict != FolderVerdict::kAccepted) {
    ShowFolderRefused(verdict);
    return;
  }
  if (pathEdit != nullptr) pathEdit->SetText(folder);
  UpdateSpaceInfo();
}

void DlgMain::OnInstallClick() {
  notStarted = false;
  if (pathEdit == nullptr) return;
  std::string folder;
  const std::string text = pathEdit->GetText();
  // On Linux the elevated helper installs and this window shows how it goes;
  // on Windows the elevated copy shows its own window.
  FolderVerdict helper_verdict = FolderVerdict::kNeedsAdmin;
  const auto relaunch = [this, &text, &helper_verdict] {
    if (!platform::ElevatedCopyRunsHeadless()) return RelaunchElevated(WithTrailingSeparator(text));
    helper_verdict = elevated.Start(WithTrailingSeparator(text));
    return helper_verdict == FolderVerdict::kRelaunched;
  };
  const FolderVerdict verdict = CheckInstallFolder(text, relaunch, &folder);
  switch (verdict) {
    case FolderVerdict::kAccepted:
      break;
    case FolderVerdict::kNotWritable:
    case FolderVerdict::kUnsafe:
    case FolderVerdict::kNoExec:
      ShowFolderRefused(verdict);
      return;
    case FolderVerdict::kRelaunched:
      if (elevated.Running()) break;  // the helper installs; its progress shows here
      // The elevated copy's window is up with this folder; this one leaves.
      CloseInstaller();
      return;
    case FolderVerdict::kNeedsAdmin:
      if (helper_verdict != FolderVerdict::kNeedsAdmin) {
        ShowHelperRefusal(helper_verdict);
      } else {
        Warn(kRunAsAdminText, false);
      }
      return;
    case FolderVerdict::kCreateFailed:
      Warn(kCreateFolderFailedText, false);
      return;
  }
  if (progressPanel != nullptr) progressPanel->SetVisible(true);
  if (folderPanel != nullptr) folderPanel->SetVisible(false);
  installing = true;
  if (!elevated.Running()) StartInstall(folder);
}

void DlgMain::ShowHelperRefusal(FolderVerdict verdict) {
  if (verdict == FolderVerdict::kCreateFailed) {
    Warn(kCreateFolderFailedText, false);
  } else {
    ShowFolderRefused(verdict);
  }
}

void DlgMain::StartInstall(const std::string& folder) {
  flow.StartInstall(folder);
}

void DlgMain::ShowFolderRefused(FolderVerdict verdict) {
  ui::Toolkit::GetBackend()->ShowErrorBox(GetNativeWindow(), Translate(kFolderNotWritableCaption),
                                          Translate(FolderRefusalText(verdict)));
}

bool DlgMain::Warn(const std::string& text, bool show_cancel) {
  return DlgWarning::Show(GetHWND(), Translate(text), show_cancel) == WARN_RESULT_OK;
}

void DlgMain::OpenDownloadPage() {
  const std::string url = DownloadUrl();
  if (!platform::OpenInBrowser(url))
    DebugLogA("Cannot open the browser on %s\n", AddressForLog(url).c_str());
}

void DlgMain::CloseInstaller() {
  closing = true;
  ShowWindow(false, false);
  if (notStarted) {
    Json::Value data(Json::objectValue);
    data["action"] = BEHAVIOR_CLOSED_NOT_STARTED;
    Statistics::Instance().ReportBehavior(data);
  }
  // Stops the download and waits for its run, then aborts the lookup and
  // waits for it; their last messages arrive before the marked close. The
  // helper is asked to stop the same way.
  elevated.Shutdown();
  flow.Shutdown();
  PostMessage(ui::WM_CLOSE, CLOSE_MARKER, CLOSE_MARKER);
}

void DlgMain::OnLookupDone(bool aborted) {
  PostMessage(WM_VERSION_QUERY_DONE, 0, aborted ? 1 : 0);
}

void DlgMain::OnProgress(int percent) {
  PostMessage(WM_DOWNLOAD_PROGRESS, static_cast<ui::WPARAM>(percent), 0);
}

void DlgMain::OnDownloadDone(bool succeeded, bool canceled) {
  PostMessage(WM_DOWNLOAD_DONE, succeeded ? 1 : 0, canceled ? 1 : 0);
}

ui::LRESULT DlgMain::HandleCustomMessage(ui::UINT msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                         bool& b_handled) {
  switch (msg) {
    case ui::WM_CLOSE:
      if (wparam == CLOSE_MARKER && lparam == static_cast<ui::LPARAM>(CLOSE_MARKER)) {
        // Not handled: the default processing destroys the window.
        ShowWindow(false, false);
        break;
      }
      // The window manager's close, Alt+F4: only the window's own paths close it.
      b_handled = true;
      return 1;
    case WM_DOWNLOAD_PROGRESS: {
      char text[260];
      std::snprintf(text, sizeof text, Translate("下载进度: %d%%"), static_cast<int>(wparam));
      if (progressLabel != nullptr) progressLabel->SetText(text);
      if (progressBar != nullptr) progressBar->SetValue(static_cast<int>(wparam));
      break;
    }
    case WM_VERSION_QUERY_DONE:
    case WM_DOWNLOAD_DONE:
      if (closing) {
        // The shutdown already runs: no warning over the hidden window, no
        // setup after the user chose to cancel.
        DebugLogA("Dropped message %u during the shutdown\n", msg);
        break;
      }
      if (confirmingClose) {
        deferred.push_back({msg, wparam, lparam});
        break;
      }
      if (msg == WM_DOWNLOAD_DONE) {
        OnDownloadDoneMessage(wparam == 1, lparam == 1);
      } else if (lparam == 1) {
        CloseInstaller();
      } else {
        Warn(kLookupFailedText, false);
      }
      break;
    case WM_COME_FORWARD:
      if (!closing) {
        ShowWindow(true, true);
        if (ui::NativeWindow* native = GetNativeWindow()) native->Activate();
      }
      break;
    default:
      break;
  }
  return WindowImplBase::HandleCustomMessage(msg, wparam, lparam, b_handled);
}

void DlgMain::OnDownloadDoneMessage(bool succeeded, bool canceled) {
  if (operateButton != nullptr) {
    operateButton->SetText(Translate(kInstallingText));
    operateButton->SetEnabled(false);
  }
  if (succeeded) {
    // A file the system refuses to run (kNotRunnable) was never offered to
    // the administrator; like every failed start it offers the offline package.
    const SetupLaunch launch = LaunchSetup();
    if (launch != SetupLaunch::kStarted && launch != SetupLaunch::kStartedElevated) {
      if (Warn(kSetupFailedText, true)) OpenDownloadPage();
    }
    CloseInstaller();
  } else if (canceled) {
    CloseInstaller();
  } else {
    if (Warn(kDownloadFailedText, true)) OpenDownloadPage();
    CloseInstaller();
  }
}

bool DlgMain::ResponseDefaultKeyEvent(ui::WPARAM virtual_key) {
  (void)virtual_key;
  return false;
}

void DlgMain::OnFinalMessage(ui::HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  ui::PostQuitMessage(0);
}
