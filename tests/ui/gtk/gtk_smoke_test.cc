#include <gtk/gtk.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/ui/gtk/gtk_smoke_fixture.h"
#include "tests/ui/ui_test_window.h"
#include "ui/embedded_resources.h"
#include "ui/folder_browser.h"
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

// What the running chooser showed, read by a callback of its own loop.
struct ChooserSeen {
  bool found = false;
  std::string current;
  bool select_sensitive = false;
  int ticks = 0;
};

// Finds the mapped folder chooser, records where it is and whether Select
// can be pressed, and presses it as a user would. Gives up (cancels any
// dialog) after a bounded number of ticks.
gboolean InspectChooser(gpointer data) {
  auto* seen = static_cast<ChooserSeen*>(data);
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* chooser = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget)) chooser = widget;
  }
  g_list_free(toplevels);
  if (chooser == nullptr) return ++seen->ticks < 500 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  seen->found = true;
  if (gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser))) {
    seen->current = folder;
    g_free(folder);
  }
  // The chooser loads the folder after it shows; wait for it (bounded).
  if (seen->current.empty() && ++seen->ticks < 500) return G_SOURCE_CONTINUE;
  GtkWidget* select = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  seen->select_sensitive = select != nullptr && gtk_widget_is_sensitive(select);
  if (seen->select_sensitive) {
    gtk_button_clicked(GTK_BUTTON(select));
  } else {
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  }
  return G_SOURCE_REMOVE;
}

// The chooser opens in the folder it is given, not on Recent, and Select
// takes that folder with nothing else picked.
TEST_F(GtkSmokeTest, TheFolderChooserOpensAtItsStartWithSelectUsable) {
  test_support::TempDir temp;
  const std::string start = temp.Join("games");
  ASSERT_EQ(::mkdir(start.c_str(), 0755), 0);
  ui_test::SkinWindow window("main.xml");
  ASSERT_NE(window.Create(0, "Pelora动态壁纸", 0, 0, 0, 0, 600, 400), 0u);
  window.ShowWindow(true, true);
  ChooserSeen seen;
  g_timeout_add(20, InspectChooser, &seen);
  std::string chosen;
  EXPECT_TRUE(ui::ChooseFolder(window, "选择安装路径", start, &chosen));
  EXPECT_TRUE(seen.found);
  EXPECT_EQ(seen.current, start);
  EXPECT_TRUE(seen.select_sensitive);
  EXPECT_EQ(chosen, start);
  window.Close();
  ui::Toolkit::PumpPending();
}

}  // namespace
