/*
 * Runs the warning dialog modally and checks the code it returns. In the headless tests an answer
 * is queued first and plays the user inside DlgWarning::Show, which blocks until the dialog ends,
 * so queuing after Show would be too late. The GTK test runs a real modal loop and ends it from a
 * second thread.
 */
#include "app/window/dlg_warning.h"

#include <thread>

#include "tests/ui/gtk/gtk_smoke_fixture.h"
#include "tests/ui/ui_test_window.h"
#include "ui/headless/headless_native_window.h"
#include "ui/message_dispatcher.h"

namespace {

using ui_test::GtkSmokeTest;
using ui_test::HeadlessUiTest;
using ui_test::SkinWindow;

// Casting to a reference throws std::bad_cast when the modal window is of another class, so a
// wrong window fails the test at once.
DlgWarning& AsWarning(ui::CWindowWnd& window) {
  return dynamic_cast<DlgWarning&>(window);
}

TEST_F(HeadlessUiTest, WarningResultsFollowTheButtonPressed) {
  SkinWindow owner("main.xml");
  Open(owner);
  // Cancel without show_cancel is left out: that button is hidden then and cannot be clicked.
  const struct {
    const char* button;
    bool show_cancel;
    ui::UINT result;
  } cases[] = {
      {"btnOK", true, WARN_RESULT_OK},         {"btnOK", false, WARN_RESULT_OK},
      {"btnCancel", true, WARN_RESULT_CANCEL}, {"btnClose", true, WARN_RESULT_CANCEL},
      {"btnClose", false, WARN_RESULT_CANCEL},  // close still counts as cancel
  };
  for (const auto& c : cases) {
    // Capturing the case by reference works because the answer is used up within this round's
    // Show.
    backend_->PushModalAnswer([&c](ui::CWindowWnd& window) {
      EXPECT_TRUE(ui::HeadlessBackend::ClickControl(AsWarning(window), c.button)) << c.button;
    });
    EXPECT_EQ(DlgWarning::Show(owner.GetHWND(), "查询版本信息失败，请稍后重试！", c.show_cancel),
              c.result)
        << c.button << " cancel=" << c.show_cancel;
  }
  // An answer left over would mean that some Show returned without running its dialog.
  EXPECT_EQ(backend_->PendingModalAnswers(), 0u);
  EXPECT_TRUE(owner.IsInputEnabled());
}

TEST_F(HeadlessUiTest, WarningEndedAnotherWayReturnsZero) {
  SkinWindow owner("main.xml");
  Open(owner);
  // Closed by the window manager (Alt+F4): WM_CLOSE without a code.
  backend_->PushModalAnswer(
      [](ui::CWindowWnd& window) { ui::HeadlessBackend::NativeOf(window)->RequestClose(); });
  EXPECT_EQ(DlgWarning::Show(owner.GetHWND(), "请使用管理员权限运行", false), 0u);

  // The owner destroyed under the open dialog takes the dialog along.
  backend_->PushModalAnswer([&owner](ui::CWindowWnd&) { owner.Close(8888); });
  // The owner's own close code, 8888, must not turn up as the dialog's result. This step comes
  // last because it uses up the owner.
  EXPECT_EQ(DlgWarning::Show(owner.GetHWND(), "请使用管理员权限运行", false), 0u);
  EXPECT_FALSE(ui::IsWindow(owner.GetHWND()));
  // The owner's teardown ran once, although it began inside the dialog's modal loop.
  EXPECT_EQ(owner.final_messages, 1);
}

TEST_F(HeadlessUiTest, WarningShowsItsMessageAndHidesCancelWhenNotWanted) {
  SkinWindow owner("main.xml");
  Open(owner);
  for (bool show_cancel : {true, false}) {
    backend_->PushModalAnswer([show_cancel](ui::CWindowWnd& window) {
      DlgWarning& dialog = AsWarning(window);
      EXPECT_EQ(dialog.FindControl("lblMsg")->GetText(), "创建目录失败，请选择其他的安装目录！");
      EXPECT_EQ(dialog.FindControl("btnCancel")->IsVisible(), show_cancel);
      EXPECT_EQ(ui::HeadlessBackend::ClickControl(dialog, "btnCancel"), show_cancel);
      auto* native = ui::HeadlessBackend::NativeOf(window);
      EXPECT_EQ(native->title(), "在线安装工具");
      EXPECT_FALSE(native->icon().empty());
      EXPECT_EQ(native->GetSize(), (ui::UiSize{480, 180}));
      EXPECT_TRUE(native->modal());
      // With cancel shown, the click on btnCancel has already set the result and this one must not
      // replace it. With cancel hidden, that click was refused and this one ends the dialog.
      ui::HeadlessBackend::ClickControl(dialog, "btnOK");
    });
    const ui::UINT result =
        DlgWarning::Show(owner.GetHWND(), "创建目录失败，请选择其他的安装目录！", show_cancel);
    EXPECT_EQ(result, show_cancel ? WARN_RESULT_CANCEL : WARN_RESULT_OK);
  }
}

TEST_F(HeadlessUiTest, WarningIgnoresEnterAndEscapeAndCentresOverItsOwner) {
  SkinWindow owner("main.xml");
  Open(owner);
  ui::HeadlessBackend::NativeOf(owner)->Move(100, 200);
  backend_->PushModalAnswer([&owner](ui::CWindowWnd& window) {
    EXPECT_FALSE(owner.IsInputEnabled());  // the owner is disabled while the dialog runs
    EXPECT_FALSE(ui::HeadlessBackend::PressKey(window, ui::VK_RETURN));
    EXPECT_FALSE(ui::HeadlessBackend::PressKey(window, ui::VK_ESCAPE));
    // An empty queue rules out a close that was posted and would take effect later.
    EXPECT_EQ(ui::MessageDispatcher::Instance().PendingCount(), 0u);
    EXPECT_TRUE(ui::IsWindow(window.GetHWND()));
    // Centred over the 650x207 owner at (100, 200).
    EXPECT_EQ(window.GetNativeWindow()->GetFrame(), (ui::UiRect{185, 213, 665, 393}));
    // Clicks on the disabled owner reach nothing.
    ui::HeadlessBackend::ClickControl(owner, "btnInstall");
    window.Close(WARN_RESULT_OK);
  });
  EXPECT_EQ(DlgWarning::Show(owner.GetHWND(), "您的网络不稳定", true), WARN_RESULT_OK);
  EXPECT_TRUE(owner.IsInputEnabled());
  // A click that got through to btnInstall would have added a second entry.
  EXPECT_EQ(owner.notifications, std::vector<std::string>{"windowinit:"});
}

TEST_F(HeadlessUiTest, WarningWithoutAWindowShowsNothing) {
  ui::Toolkit::Term();  // no backend: the window cannot be created
  // No answer is queued, since no modal loop is reached.
  EXPECT_EQ(DlgWarning::Show(0, "x", true), 0u);
}

TEST_F(GtkSmokeTest, RunsTheWarningModallyOverItsOwner) {
  ui_test::SkinWindow owner("main.xml");
  ASSERT_NE(owner.Create(0, "Pelora动态壁纸", 0, 0, 0, 0, 600, 400), 0u);
  owner.ShowWindow(true, true);
  // The steps are spelled out here because the worker needs the window handle before the modal
  // loop starts.
  DlgWarning dialog("下载即将完成，您确定要取消安装吗？", true);
  const ui::HWND hwnd =
      dialog.Create(owner.GetHWND(), "在线安装工具", DlgWarning::kStyle, 0, 0, 0, 600, 400);
  ASSERT_NE(hwnd, 0u);
  dialog.CenterWindow();
  // The post may land before or after ShowModal begins, and the loop must pick it up either way.
  // The result travels as the message's first parameter.
  std::thread worker([hwnd] { ui::PostMessage(hwnd, ui::WM_CLOSE, WARN_RESULT_OK, 0); });
  EXPECT_EQ(dialog.ShowModal(), WARN_RESULT_OK);
  worker.join();
  EXPECT_TRUE(owner.IsInputEnabled());
  owner.DestroyWindow();
  EXPECT_EQ(owner.final_messages, 1);
}

}  // namespace
