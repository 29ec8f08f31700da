/*
 * Opens the main window and the warning on a real GTK display and steers both through the
 * toolkit's message queue, with a second thread as the sender. The fixture sets up the GTK backend
 * once and loads the skin before each test, as the windows are built from it. Recorder stores what
 * one message number carried and ends the message loop once its window is gone, so the first test
 * can compare order and count afterwards.
 */
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/ui/dlg_warning.h"
#include "app/ui/embedded_resources.h"
#include "app/ui/gtk_backend.h"
#include "app/ui/toolkit.h"
#include "tests/app/ui/ui_test_window.h"

namespace {

// Opens real GTK windows. Run under Xvfb by CTest (PELORA_REQUIRE_DISPLAY=1
// makes a missing display a failure there); elsewhere without a display it skips.
class GtkSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A function-local static runs its initialiser once per process, so later tests reuse the
    // backend, and a failed start is remembered instead of tried again.
    static bool gtk_ready = [] {
      int argc = 0;
      char** argv = nullptr;
      auto backend = ui::GtkBackend::Create(&argc, &argv);
      if (!backend) return false;
      ui::Toolkit::SetBackend(std::move(backend));
      return true;
    }();
    if (!gtk_ready) {
      if (std::getenv("PELORA_REQUIRE_DISPLAY") != nullptr) FAIL() << "GTK cannot open a display";
      GTEST_SKIP() << "no display";
    }
    ASSERT_TRUE(ui::Toolkit::LoadEmbeddedSkin());
  }
};

class Recorder : public ui_test::SkinWindow {
 public:
  Recorder() : SkinWindow("main.xml") {}
  std::vector<ui::WPARAM> progress;

 protected:
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                  bool& bHandled) override {
    (void)lparam;
    // Leaves each message marked as unhandled, the recorded one too: recording only looks on.
    bHandled = false;
    if (msg == 2026) progress.push_back(wparam);
    return 0;
  }
  // The base class goes first so that its own bookkeeping is done before the loop is told to end.
  // MessageLoop returns the 7, which shows that this quit ended it.
  void OnFinalMessage(ui::HWND hwnd) override {
    SkinWindow::OnFinalMessage(hwnd);
    ui::PostQuitMessage(7);
  }
};

TEST_F(GtkSmokeTest, OpensTheMainWindowTakesThreadPostsInOrderAndCloses) {
  Recorder window;
  ASSERT_NE(window.Create(0, "Pelora动态壁纸", 0, 0, 0, 0, 600, 400), 0u);
  ASSERT_NE(window.GetNativeHandle(), nullptr);
  window.SetIcon(ui::kIconResource);
  window.CenterWindow();
  window.ShowWindow(true, true);
  EXPECT_TRUE(window.HasLayout());
  EXPECT_TRUE(window.IsWindowVisible());
  // Create asked for 600 by 400, yet the window measures 650 by 207: the requested size is not the
  // one that counts.
  EXPECT_EQ(window.GetNativeWindow()->GetSize(), (ui::UiSize{650, 207}));
  EXPECT_EQ(window.notifications, std::vector<std::string>{"windowinit:"});

  // The edit box is a real entry: text set through the control shows in it.
  window.FindControl("edtPath")->SetText("/tmp/Pelora/");
  EXPECT_EQ(window.FindControl("edtPath")->GetText(), "/tmp/Pelora/");

  // The worker gets a copy of the handle and so never touches the window object, which is in use
  // on this thread.
  const ui::HWND hwnd = window.GetHWND();
  std::thread worker([hwnd] {
    // 101 posts, 0 to 100, and then the close from the same thread: if the queue kept its order,
    // all of them arrive before the window goes.
    for (ui::WPARAM i = 0; i <= 100; ++i) ui::PostMessage(hwnd, 2026, i, 0);
    ui::PostMessage(hwnd, ui::WM_CLOSE, 8888, 8888);
  });
  EXPECT_EQ(ui::Toolkit::MessageLoop(), 7);
  worker.join();
  ASSERT_EQ(window.progress.size(), 101u);
  for (ui::WPARAM i = 0; i <= 100; ++i) EXPECT_EQ(window.progress[i], i);
  EXPECT_FALSE(ui::IsWindow(hwnd));
  EXPECT_EQ(window.GetNativeHandle(), nullptr);
}

TEST_F(GtkSmokeTest, RunsTheWarningModallyOverItsOwner) {
  ui_test::SkinWindow owner("main.xml");
  ASSERT_NE(owner.Create(0, "Pelora动态壁纸", 0, 0, 0, 0, 600, 400), 0u);
  owner.ShowWindow(true, true);
  DlgWarning dialog("下载即将完成，您确定要取消安装吗？", true);
  const ui::HWND hwnd =
      dialog.Create(owner.GetHWND(), "在线安装工具", DlgWarning::kStyle, 0, 0, 0, 600, 400);
  ASSERT_NE(hwnd, 0u);
  dialog.CenterWindow();
  // The post may come before ShowModal starts to wait and must not be lost then. Its WPARAM is the
  // result ShowModal hands back.
  std::thread worker([hwnd] { ui::PostMessage(hwnd, ui::WM_CLOSE, WARN_RESULT_OK, 0); });
  EXPECT_EQ(dialog.ShowModal(), WARN_RESULT_OK);
  worker.join();
  EXPECT_TRUE(owner.IsInputEnabled());
  owner.DestroyWindow();
  EXPECT_EQ(owner.final_messages, 1);
}

}  // namespace
