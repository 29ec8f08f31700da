/*
 * Drives one skin window on the real GTK backend from creation to destruction. The test thread
 * runs the message loop while a worker thread posts 101 numbered messages and then a close.
 * Recorder stores the numbers, and its final message posts the quit code that the loop returns.
 */
#include <thread>
#include <vector>

#include "tests/ui/gtk_smoke_fixture.h"
#include "tests/ui/ui_test_window.h"
#include "ui/embedded_resources.h"
#include "ui/toolkit.h"

namespace {

using ui_test::GtkSmokeTest;

class Recorder : public ui_test::SkinWindow {
 public:
  Recorder() : SkinWindow("main.xml") {}
  std::vector<ui::WPARAM> progress;

 protected:
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                  bool& bHandled) override {
    (void)lparam;
    // Leaving this false lets default processing go on, which WM_CLOSE needs to destroy the
    // window.
    bHandled = false;
    if (msg == 2026) progress.push_back(wparam);
    return 0;
  }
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
  EXPECT_EQ(window.GetNativeWindow()->GetSize(), (ui::UiSize{650, 207}));
  EXPECT_EQ(window.notifications, std::vector<std::string>{"windowinit:"});

  // The edit box is a real entry: text set through the control shows in it.
  window.FindControl("edtPath")->SetText("/tmp/Pelora/");
  EXPECT_EQ(window.FindControl("edtPath")->GetText(), "/tmp/Pelora/");

  // The worker gets a copy of the handle, so it does not touch the window object, and the handle
  // can still be queried after the window is gone.
  const ui::HWND hwnd = window.GetHWND();
  std::thread worker([hwnd] {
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

}  // namespace
