// Renders both windows to PNG files for review: through the headless backend
// at 1x and 2x, and with --gtk as real GTK windows read back from the display.
//   pelora_ui_screenshot [--gtk] <output folder>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/dlg_warning.h"
#include "ui/embedded_resources.h"
#include "ui/gtk_backend.h"
#include "ui/gtk_native_window.h"
#include "ui/headless_backend.h"
#include "ui/progress.h"
#include "ui/toolkit.h"
#include "ui/window_impl_base.h"

namespace {

// Names main.xml as its skin and adds no behaviour, so the layout can be drawn without an install
// flow behind it.
class PreviewWindow : public ui::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "PeloraPreview"; }
  std::string GetSkinFile() const override { return "main.xml"; }
};

// Swaps the folder view for the progress view in a window that is already open. Controls are found
// by name, and one that is not found is skipped, so a renamed control shows up as a wrong picture
// and not as a crash.
void ShowProgressView(PreviewWindow& window, int percent) {
  if (auto* folder = window.FindControl("vlFolder")) folder->SetVisible(false);
  if (auto* progress = window.FindControl("vlProgress")) progress->SetVisible(true);
  if (auto* bar = window.FindControl<ui::CProgressUI>("progress")) bar->SetValue(percent);
  if (auto* label = window.FindControl("lblProgressValue")) {
    label->SetText("下载进度: " + std::to_string(percent) + "%");
  }
}

// Lets GTK map and paint the windows before they are read back.
void Settle() {
  // A fixed wait on the steady clock, which a change of the system time cannot stretch or cut
  // short.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < until) ui::Toolkit::PumpPending();
}

// Writes no picture itself: `ok` is the result of a capture already made, printed with its path
// and handed back for the caller's total.
bool Save(bool ok, const std::string& path) {
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.c_str());
  return ok;
}

int RunHeadless(const std::string& dir) {
  bool ok = true;
  for (int scale : {1, 2}) {
    ui::Toolkit::SetBackend(std::make_unique<ui::HeadlessBackend>(scale));
    const std::string suffix = scale == 1 ? ".png" : "@2x.png";
    PreviewWindow main_window;
    main_window.Create(0, "Pelora动态壁纸", ui::WS_VISIBLE, 0, 0, 0, 650, 207);
    if (auto* edit = main_window.FindControl("edtPath")) edit->SetText("/home/user/Pelora/");
    // With &= the capture runs even after an earlier failure, so one bad picture does not keep the
    // others from being written.
    ok &= Save(ui::HeadlessBackend::SavePng(main_window, dir + "/main" + suffix, scale),
               dir + "/main" + suffix);
    // Has to follow the first capture, because the same window is reused and its folder view is
    // hidden from here on.
    ShowProgressView(main_window, 42);
    ok &= Save(ui::HeadlessBackend::SavePng(main_window, dir + "/main-progress" + suffix, scale),
               dir + "/main-progress" + suffix);

    DlgWarning confirm("下载即将完成，您确定要取消安装吗？", true);
    confirm.Create(main_window.GetHWND(), "在线安装工具", DlgWarning::kStyle, 0, 0, 0, 600, 400);
    ok &= Save(ui::HeadlessBackend::SavePng(confirm, dir + "/warn" + suffix, scale),
               dir + "/warn" + suffix);
    DlgWarning notice("查询版本信息失败，请稍后重试！", false);
    notice.Create(main_window.GetHWND(), "在线安装工具", DlgWarning::kStyle, 0, 0, 0, 600, 400);
    ok &= Save(ui::HeadlessBackend::SavePng(notice, dir + "/warn-ok" + suffix, scale),
               dir + "/warn-ok" + suffix);
  }
  ui::Toolkit::Term();
  return ok ? 0 : 1;
}

// Returns 2 when no display can be opened, apart from the 1 for a picture that failed.
int RunGtk(const std::string& dir, int* argc, char*** argv) {
  auto backend = ui::GtkBackend::Create(argc, argv);
  if (!backend) {
    std::fprintf(stderr, "no display: GTK screenshots skipped\n");
    return 2;
  }
  ui::Toolkit::SetBackend(std::move(backend));
  bool ok = true;
  {
    // The inner block destroys the windows before Toolkit::Term() is called below it.
    PreviewWindow main_window;
    main_window.Create(0, "Pelora动态壁纸", 0, 0, 0, 0, 650, 207);
    main_window.SetIcon(ui::kIconResource);
    main_window.CenterWindow();
    main_window.ShowWindow(true, true);
    if (auto* edit = main_window.FindControl("edtPath")) edit->SetText("/home/user/Pelora/");
    Settle();
    // Null when the window is not a GTK one; the tests below then print FAILED instead of using
    // the pointer.
    auto* native = dynamic_cast<ui::GtkNativeWindow*>(main_window.GetNativeWindow());
    ok &= Save(native != nullptr && native->SaveScreenshot(dir + "/gtk-main.png"),
               dir + "/gtk-main.png");
    ShowProgressView(main_window, 42);
    // The picture is read back from the display, so the changed view must be painted first.
    Settle();
    ok &= Save(native != nullptr && native->SaveScreenshot(dir + "/gtk-main-progress.png"),
               dir + "/gtk-main-progress.png");

    DlgWarning dialog("下载即将完成，您确定要取消安装吗？", true);
    dialog.Create(main_window.GetHWND(), "在线安装工具", DlgWarning::kStyle, 0, 0, 0, 600, 400);
    dialog.SetIcon(ui::kIconResource);
    dialog.CenterWindow();
    Settle();
    auto* dialog_native = dynamic_cast<ui::GtkNativeWindow*>(dialog.GetNativeWindow());
    ok &= Save(dialog_native != nullptr && dialog_native->SaveScreenshot(dir + "/gtk-warn.png"),
               dir + "/gtk-warn.png");
  }
  ui::Toolkit::Term();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool gtk = false;
  std::string dir;
  // --gtk may stand before or after the folder; of several folders the last one counts.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtk") == 0) {
      gtk = true;
    } else {
      dir = argv[i];
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: %s [--gtk] <output folder>\n", argv[0]);
    return 2;
  }
  // Loaded before either run creates its first window.
  if (!ui::Toolkit::LoadEmbeddedSkin()) {
    std::fprintf(stderr, "the built-in skin cannot be read\n");
    return 1;
  }
  return gtk ? RunGtk(dir, &argc, &argv) : RunHeadless(dir);
}
