// The main window driven through the headless backend against the local
// release service (pelora-release-server on loopback, the test CA trusted).
#include "app/window/dlg_main.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/window/dlg_warning.h"
#include "telemetry/statistics.h"
#include "tests/app/window_test_support.h"
#include "tests/support/programmable_server.h"
#include "tests/support/temp_dir.h"
#include "tools/release-server/release_server.h"
#include "ui/headless/headless_backend.h"
#include "ui/headless/headless_native_window.h"
#include "ui/message_dispatcher.h"
#include "ui/progress.h"
#include "ui/toolkit.h"

namespace {

using test_support::FileExists;
using test_support::ReadFile;
using window_test::Eventually;

// A browser selection the test decides instead of GTK's chooser.
class BrowsableDlgMain : public DlgMain {
 public:
  std::optional<std::string> selection;
  std::vector<std::string> starts;  // where each browse opened

 protected:
  bool BrowseForFolder(const std::string& start, std::string* chosen) override {
    starts.push_back(start);
    if (!selection) return false;
    *chosen = *selection;
    return true;
  }
};

// What a modal DlgWarning showed.
struct Shown {
  std::string text;
  bool cancel_visible = false;
  std::string operate_text;  // the main window's btnOperate meanwhile
  bool operate_enabled = true;
};

class DlgMainTest : public window_test::ReleaseServiceTest {
 protected:
  void SetUp() override {
    window_test::ReleaseServiceTest::SetUp();
    ASSERT_TRUE(ui::Toolkit::LoadEmbeddedSkin());
    auto backend = std::make_unique<ui::HeadlessBackend>();
    backend_ = backend.get();
    ui::Toolkit::SetBackend(std::move(backend));
  }
  void TearDown() override {
    window_.reset();
    ui::Toolkit::PumpPending();
    ui::MessageDispatcher::Instance().ResetQuit();
    ui::Toolkit::Term();
    window_test::ReleaseServiceTest::TearDown();
  }

  DlgMain& Open() {
    window_ = std::make_unique<BrowsableDlgMain>();
    hwnd_ = window_->Create(0, "Pelora动态壁纸", DlgMain::kStyle, 0, 0, 0, 600, 400);
    EXPECT_NE(hwnd_, 0u);
    return *window_;
  }

  // Dispatches posted messages until `done` holds (generous limit).
  bool PumpUntil(const std::function<bool()>& done) {
    return Eventually([&] {
      ui::Toolkit::PumpPending();
      return done();
    });
  }
  // The run is over: the window is gone and its final message asked to quit.
  bool RunsToTheEnd() {
    ui::MessageDispatcher& dispatcher = ui::MessageDispatcher::Instance();
    return PumpUntil([&] { return !ui::IsWindow(hwnd_) && dispatcher.QuitRequested(); }) &&
           dispatcher.QuitCode() == 0;
  }

  bool Click(const char* name) { return ui::HeadlessBackend::ClickControl(*window_, name); }
  std::string Text(const char* name) { return window_->FindControl(name)->GetText(); }
  bool Visible(const char* name) { return window_->FindControl(name)->IsVisible(); }

  // Answers the next modal DlgWarning with its button `button`, recording it.
  void Answer(const char* button) {
    backend_->PushModalAnswer([this, button](ui::CWindowWnd& window) {
      auto& dialog = dynamic_cast<ui::WindowImplBase&>(window);
      Shown shown;
      shown.text = dialog.FindControl("lblMsg")->GetText();
      shown.cancel_visible = dialog.FindControl("btnCancel")->IsVisible();
      if (ui::CControlUI* operate = window_->FindControl("btnOperate")) {
        shown.operate_text = operate->GetText();
        shown.operate_enabled = operate->IsEnabled();
      }
      shown_.push_back(shown);
      EXPECT_TRUE(ui::HeadlessBackend::ClickControl(dialog, button));
    });
  }

  std::string Percent() { return Text("lblProgressValue"); }

  ui::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<BrowsableDlgMain> window_;
  ui::HWND hwnd_ = 0;
  std::vector<Shown> shown_;
};

TEST_F(DlgMainTest, ClosingBeforeInstallSendsReport26) {
  StartServer();
  DlgMain& window = Open();
  EXPECT_TRUE(window.IsWindowVisible());
  EXPECT_EQ(Text("edtPath"), temp_.Join("data") + "/Programs/Pelora/");
  EXPECT_TRUE(Visible("vlFolder"));
  EXPECT_FALSE(Visible("vlProgress"));

  // Neither the window manager's close (Alt+F4) nor Enter or Escape closes it.
  ui::HeadlessBackend::NativeOf(window)->RequestClose();
  EXPECT_FALSE(ui::HeadlessBackend::PressKey(window, ui::VK_ESCAPE));
  EXPECT_FALSE(ui::HeadlessBackend::PressKey(window, ui::VK_RETURN));
  ui::Toolkit::PumpPending();
  EXPECT_TRUE(ui::IsWindow(hwnd_));
  EXPECT_TRUE(window.IsWindowVisible());

  // Minimised, then a later instance's request brings it forward.
  ASSERT_TRUE(Click("btnMin"));
  EXPECT_TRUE(ui::HeadlessBackend::NativeOf(window)->minimized());
  ASSERT_TRUE(ui::PostMessage(hwnd_, WM_COME_FORWARD));
  ui::Toolkit::PumpPending();
  EXPECT_FALSE(ui::HeadlessBackend::NativeOf(window)->minimized());

  // A progress message of 100 fills the bar, whatever view is up.
  ASSERT_TRUE(ui::PostMessage(hwnd_, WM_DOWNLOAD_PROGRESS, 100, 0));
  ui::Toolkit::PumpPending();
  auto* bar = window.FindControl<ui::CProgressUI>("progress");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetValue(), 100);
  EXPECT_EQ(Percent(), "下载进度: 100%");

  ASSERT_TRUE(Click("btnClose"));
  EXPECT_FALSE(window.IsWindowVisible());  // hidden at once
  EXPECT_TRUE(RunsToTheEnd());
  EXPECT_EQ(backend_->modal_runs(), 0);  // no confirmation before the install
  EXPECT_EQ(Actions(1), std::vector<int>{26});
}

TEST_F(DlgMainTest, RefusedFolderSuppresses26AndStaysOnTheFolderView) {
  StartServer();
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("a-file"), "x"));
  Open();
  window_->FindControl("edtPath")->SetText(temp_.Join("a-file/Pelora"));
  ASSERT_TRUE(Click("btnInstall"));
  EXPECT_EQ(backend_->error_boxes(),
            std::vector<std::string>{"没有权限对该目录进行写操作，请更换到其他目录！"});
  EXPECT_TRUE(Visible("vlFolder"));
  EXPECT_FALSE(Visible("vlProgress"));
  EXPECT_FALSE(window_->IsNotStarted());
  EXPECT_FALSE(window_->IsInstalling());

  // The browser appends "Pelora/" and makes the folder; an unwritable choice
  // leaves the field as it was.
  window_->selection = temp_.Join("a-file");
  ASSERT_TRUE(Click("btnBrowser"));
  EXPECT_EQ(backend_->error_boxes().size(), 2u);
  EXPECT_EQ(Text("edtPath"), temp_.Join("a-file/Pelora"));
  window_->selection = temp_.Join("games");
  ASSERT_TRUE(Click("btnBrowser"));
  EXPECT_EQ(Text("edtPath"), temp_.Join("games") + "/Pelora/");
  EXPECT_TRUE(FileExists(temp_.Join("games/Pelora")));
  window_->selection.reset();  // canceled: nothing changes
  ASSERT_TRUE(Click("btnBrowser"));
  EXPECT_EQ(Text("edtPath"), temp_.Join("games") + "/Pelora/");
  // The browser opened where the field pointed: the folder when it exists,
  // else its nearest existing parent (a file on the way does not count).
  window_->FindControl("edtPath")->SetText(temp_.Join("games/not/yet/made/"));
  ASSERT_TRUE(Click("btnBrowser"));
  EXPECT_EQ(window_->starts,
            (std::vector<std::string>{temp_.path(), temp_.path(), temp_.Join("games/Pelora"),
                                      temp_.Join("games")}));

  ASSERT_TRUE(Click("btnClose"));  // not installing: no confirmation
  EXPECT_TRUE(RunsToTheEnd());
  EXPECT_EQ(backend_->modal_runs(), 0);
  EXPECT_TRUE(Actions().empty());
}

TEST_F(DlgMainTest, InstallsAndStartsTheSetupWithTheFolder) {
  AddRecordingPackage("pelora-setup.sh");
  WriteReleases(R"({"channels":{"master":{"package":"pelora-setup.sh","newVer":"1.0.0"}}})");
  StartServer();
  Open();
  const std::string folder = temp_.Join("install dir/Pelora/");
  window_->FindControl("edtPath")->SetText(temp_.Join("install dir/Pelora"));
  ASSERT_TRUE(Click("btnInstall"));
  EXPECT_TRUE(window_->IsInstalling());
  EXPECT_FALSE(Visible("vlFolder"));
  EXPECT_TRUE(Visible("vlProgress"));
  EXPECT_EQ(Text("btnOperate"), "暂停下载");

  EXPECT_TRUE(RunsToTheEnd());
  EXPECT_EQ(window_->Flow().packagePath(), folder + "pelora-setup.sh");
  EXPECT_EQ(Text("btnOperate"), "正在安装");
  EXPECT_FALSE(window_->FindControl("btnOperate")->IsEnabled());
  EXPECT_TRUE(Eventually([&] { return !ReadFile(folder + "setup-ran.txt").empty(); }));
  EXPECT_EQ(ReadFile(folder + "setup-ran.txt"), "-A\n-D:" + folder + "\n");
  EXPECT_EQ(backend_->modal_runs(), 0);
  EXPECT_EQ(Actions(1), std::vector<int>{27});
}

TEST_F(DlgMainTest, PauseButtonFlipsBeforeTheDownloadHasStarted) {
  AddRecordingPackage("pelora-setup.sh");
  WriteReleases(R"({"channels":{}})");
  StartServer();
  // A slow version service in front of the release service's package; the
  // answer names the package's MD5 (an answer without a digest runs nothing).
  const std::string package_url = base_ + "/packages/pelora-setup.sh";
  const std::string md5 = release_server::FileMd5(temp_.Join("packages/pelora-setup.sh"));
  test_support::ProgrammableServer api(
      test_support::ProgrammableServer::Tls::kOn,
      [&](const test_support::ProgrammableServer::Request& request) {
        test_support::ProgrammableServer::Reply reply;
        if (request.target.rfind("/api/version", 0) == 0) {
          reply.body = R"({"status_code":1000,"data":{"download_url":")" + package_url +
                       R"(","etag":")" + md5 + R"("}})";
          reply.delay_ms = 1500;
        } else {
          reply.body = R"({"status_code":1000})";
        }
        return reply;
      });
  ASSERT_TRUE(api.Start());
  SetEnv("PELORA_API_BASE", api.Url(""));

  Open();
  window_->FindControl("edtPath")->SetText(temp_.Join("inst/"));
  ASSERT_TRUE(Click("btnInstall"));
  ASSERT_TRUE(Click("btnOperate"));
  EXPECT_EQ(Text("btnOperate"), "继续下载");
  EXPECT_EQ(window_->Flow().EngineState(), 0);  // nothing to pause yet
  ASSERT_TRUE(Click("btnOperate"));
  EXPECT_EQ(Text("btnOperate"), "暂停下载");
  ASSERT_TRUE(Click("btnOperate"));
  EXPECT_EQ(Text("btnOperate"), "继续下载");

  // The download runs anyway while the button offers to continue.
  EXPECT_TRUE(RunsToTheEnd());
  EXPECT_TRUE(Eventually([&] { return FileExists(temp_.Join("inst/setup-ran.txt")); }));
  EXPECT_EQ(backend_->modal_runs(), 0);
}

TEST_F(DlgMainTest, DownloadPausesResumesAndClosesOnlyAfterConfirmation) {
  ASSERT_TRUE(test_support::WriteRandomFile(temp_.Join("packages/big.bin"), 3 << 20, 5));
  WriteReleases(R"({"channels":{"master":{"package":"big.bin"}}})");
  StartServer(64 * 1024);
  Open();
  const std::string folder = temp_.Join("inst/");
  window_->FindControl("edtPath")->SetText(folder);
  ASSERT_TRUE(Click("btnInstall"));
  ASSERT_TRUE(PumpUntil([&] { return window_->Flow().EngineState() == 1 && !Percent().empty(); }));
  EXPECT_EQ(Percent().rfind("下载进度: ", 0), 0u) << Percent();

  ASSERT_TRUE(Click("btnOperate"));
  EXPECT_EQ(Text("btnOperate"), "继续下载");
  EXPECT_EQ(window_->Flow().EngineState(), 2);
  ASSERT_TRUE(Click("btnOperate"));
  EXPECT_EQ(Text("btnOperate"), "暂停下载");
  EXPECT_EQ(window_->Flow().EngineState(), 1);

  // Cancel (then the dialog's own close) leaves everything running.
  Answer("btnCancel");
  ASSERT_TRUE(Click("btnClose"));
  Answer("btnClose");
  ASSERT_TRUE(Click("btnClose"));
  ui::Toolkit::PumpPending();
  EXPECT_TRUE(ui::IsWindow(hwnd_));
  EXPECT_TRUE(window_->IsWindowVisible());
  EXPECT_EQ(window_->Flow().EngineState(), 1);

  // OK stops the download; the run ends without a failure dialog.
  Answer("btnOK");
  ASSERT_TRUE(Click("btnClose"));
  EXPECT_TRUE(RunsToTheEnd());
  ASSERT_EQ(shown_.size(), 3u);
  for (const Shown& shown : shown_) {
    EXPECT_EQ(shown.text, "下载即将完成，您确定要取消安装吗？");
    EXPECT_TRUE(shown.cancel_visible);
  }
  EXPECT_EQ(backend_->modal_runs(), 3);
  EXPECT_EQ(window_->Flow().downloadResult(), quern::CANCELED);
  EXPECT_FALSE(FileExists(folder + "big.bin"));
  EXPECT_TRUE(FileExists(folder + "big.bin.quern"));  // resumable
  EXPECT_TRUE(Actions().empty());                     // no 25, no 26
}

TEST_F(DlgMainTest, FailedLookupShowsItsWarningAndStays) {
  WriteReleases(R"({"channels":{}})");
  StartServer();
  Open();
  window_->FindControl("edtPath")->SetText(temp_.Join("inst/"));
  Answer("btnOK");
  ASSERT_TRUE(Click("btnInstall"));
  ASSERT_TRUE(PumpUntil([&] { return backend_->modal_runs() == 1; }));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, "查询版本信息失败，请稍后重试！");
  EXPECT_FALSE(shown_[0].cancel_visible);
  ui::Toolkit::PumpPending();
  EXPECT_TRUE(window_->IsWindowVisible());
  EXPECT_TRUE(Visible("vlProgress"));
  EXPECT_EQ(Text("btnOperate"), "暂停下载");
  EXPECT_TRUE(window_->FindControl("btnOperate")->IsEnabled());

  Answer("btnOK");  // still installing: closing asks
  ASSERT_TRUE(Click("btnClose"));
  EXPECT_TRUE(RunsToTheEnd());
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1].text, "下载即将完成，您确定要取消安装吗？");
  EXPECT_EQ(Actions(1), std::vector<int>{24});
}

TEST_F(DlgMainTest, FailedDownloadShowsTheNetworkWarningAndOkOpensTheAddress) {
  AddRecordingPackage("pelora-setup.sh");
  WriteReleases(
      R"({"channels":{"master":{"package":"pelora-setup.sh","etag":"0123456789abcdef0123456789abcdef"}}})");
  StartServer();
  Open();
  window_->FindControl("edtPath")->SetText(temp_.Join("inst/"));
  Answer("btnOK");
  ASSERT_TRUE(Click("btnInstall"));
  EXPECT_TRUE(RunsToTheEnd());
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, "您的网络不稳定，点击“确定”可使用浏览器下载离线安装包！");
  EXPECT_TRUE(shown_[0].cancel_visible);
  EXPECT_EQ(shown_[0].operate_text, "正在安装");
  EXPECT_FALSE(shown_[0].operate_enabled);
  EXPECT_EQ(window_->Flow().downloadResult(), quern::HASH_VERIFY_NOT_PASS);
  EXPECT_TRUE(Eventually([&] { return !ReadFile(BrowserLog()).empty(); }));
  EXPECT_EQ(ReadFile(BrowserLog()), base_ + "/packages/pelora-setup.sh\n");
  EXPECT_FALSE(FileExists(temp_.Join("inst/setup-ran.txt")));
  EXPECT_EQ(Actions(1), std::vector<int>{25});
}

TEST_F(DlgMainTest, SetupThatCannotStartOffersTheBrowserAndCancelOpensNothing) {
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("packages/broken.bin"),
                                      test_support::RandomBytes(4096, 3)));
  WriteReleases(R"({"channels":{"master":{"package":"broken.bin"}}})");
  StartServer();
  Open();
  window_->FindControl("edtPath")->SetText(temp_.Join("inst/"));
  Answer("btnCancel");
  ASSERT_TRUE(Click("btnInstall"));
  EXPECT_TRUE(RunsToTheEnd());
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, "在线安装失败，点击“确定”可使用浏览器下载最新的离线安装包！");
  EXPECT_TRUE(shown_[0].cancel_visible);
  EXPECT_EQ(Actions(1), std::vector<int>{28});
  EXPECT_FALSE(FileExists(BrowserLog()));
  EXPECT_TRUE(FileExists(temp_.Join("inst/broken.bin")));  // the package stays
}

TEST_F(DlgMainTest, OutcomesArrivingAfterTheShutdownBeganAreDropped) {
  StartServer();
  Open();
  // Queued before the marked close: a failed lookup and a finished download.
  ASSERT_TRUE(ui::PostMessage(hwnd_, WM_VERSION_QUERY_DONE, 0, 0));
  ASSERT_TRUE(ui::PostMessage(hwnd_, WM_DOWNLOAD_DONE, 1, 0));
  window_->CloseInstaller();
  EXPECT_TRUE(RunsToTheEnd());
  EXPECT_EQ(backend_->modal_runs(), 0);         // no warning over the hidden window
  EXPECT_EQ(Actions(1), std::vector<int>{26});  // no setup start (27) or failure (28)
}

TEST_F(DlgMainTest, OutcomesDuringTheCloseConfirmationWaitForTheAnswer) {
  StartServer();
  // A version service that does not answer before the end of the test.
  test_support::ProgrammableServer api(test_support::ProgrammableServer::Tls::kOn,
                                       [](const test_support::ProgrammableServer::Request& r) {
                                         test_support::ProgrammableServer::Reply reply;
                                         reply.body = R"({"status_code":1000})";
                                         if (r.target.rfind("/api/version", 0) == 0) {
                                           reply.delay_ms = 60000;
                                         }
                                         return reply;
                                       });
  ASSERT_TRUE(api.Start());
  SetEnv("PELORA_API_BASE", api.Url(""));
  Open();
  window_->FindControl("edtPath")->SetText(temp_.Join("inst/"));
  ASSERT_TRUE(Click("btnInstall"));
  // While the confirmation is up, an outcome arrives and is dispatched by
  // the dialog's loop; then the dialog is answered.
  auto answer_after = [this](ui::UINT msg, ui::WPARAM wparam, const char* button) {
    backend_->PushModalAnswer([=, this](ui::CWindowWnd& window) {
      auto& dialog = dynamic_cast<ui::WindowImplBase&>(window);
      Shown shown;
      shown.text = dialog.FindControl("lblMsg")->GetText();
      shown_.push_back(shown);
      EXPECT_TRUE(ui::PostMessage(hwnd_, msg, wparam, 0));
      ui::Toolkit::PumpPending();
      EXPECT_EQ(backend_->modal_runs(), static_cast<int>(shown_.size()));  // nothing else showed
      EXPECT_TRUE(ui::HeadlessBackend::ClickControl(dialog, button));
    });
  };
  // Declined: the failed lookup waited and is shown now.
  answer_after(WM_VERSION_QUERY_DONE, 0, "btnCancel");
  Answer("btnOK");
  ASSERT_TRUE(Click("btnClose"));
  ASSERT_TRUE(PumpUntil([&] { return backend_->modal_runs() == 2; }));
  EXPECT_TRUE(window_->IsWindowVisible());
  // Confirmed: a download done meanwhile starts nothing.
  answer_after(WM_DOWNLOAD_DONE, 1, "btnOK");
  ASSERT_TRUE(Click("btnClose"));
  EXPECT_TRUE(RunsToTheEnd());
  ASSERT_EQ(shown_.size(), 3u);
  EXPECT_EQ(shown_[0].text, "下载即将完成，您确定要取消安装吗？");
  EXPECT_EQ(shown_[1].text, "查询版本信息失败，请稍后重试！");
  EXPECT_EQ(shown_[2].text, "下载即将完成，您确定要取消安装吗？");
  EXPECT_EQ(backend_->modal_runs(), 3);
  // The reports went to this API service: a marker report closes the list.
  Json::Value marker(Json::objectValue);
  marker["action"] = 99;
  Statistics::Instance().ReportBehavior(marker);
  std::vector<int> actions;
  EXPECT_TRUE(Eventually([&] {
    actions.clear();
    for (const auto& request : api.Requests()) {
      Json::Value root;
      if (request.target == "/api/collect" && Json::Reader().parse(request.body, root)) {
        actions.push_back(root["data"]["action"].asInt());
      }
    }
    return !actions.empty() && actions.back() == 99;
  }));
  EXPECT_EQ(actions, std::vector<int>{99});  // no 27 or 28 after the user chose to cancel
}

TEST_F(DlgMainTest, FolderOthersCanChangeIsRefusedWithItsOwnText) {
  StartServer();
  const std::string shared = temp_.Join("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  Open();
  window_->FindControl("edtPath")->SetText(shared);
  ASSERT_TRUE(Click("btnInstall"));
  window_->selection = shared;  // the browser's choice gets Pelora/ inside: refused too
  ASSERT_TRUE(Click("btnBrowser"));
  const std::string text = "该目录不属于当前用户或可被其他用户修改，请更换到其他目录！";
  EXPECT_EQ(backend_->error_boxes(), (std::vector<std::string>{text, text}));
  EXPECT_FALSE(FileExists(shared + "/Pelora"));
  EXPECT_TRUE(Visible("vlFolder"));
  EXPECT_FALSE(window_->IsInstalling());
  ASSERT_TRUE(Click("btnClose"));
  EXPECT_TRUE(RunsToTheEnd());
}

}  // namespace
