// Renders both windows to PNG files for review: through the headless backend
// at 1x and 2x (and, at 1x, the warning dialog with each of its texts), each
// with its controls' boxes (tools/screenshot/window_preview.h) in a .boxes file, and
// with --gtk as real GTK windows read back from the display. The texts are in
// the language the environment asks for, as in the installer.
//   pelora_ui_screenshot [--gtk] <output folder>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/folder_rules.h"
#include "app/install_flow.h"
#include "app/startup_context.h"
#include "app/window/dlg_main.h"
#include "app/window/dlg_warning.h"
#include "common/translation.h"
#include "tools/screenshot/window_capture.h"
#include "tools/screenshot/window_preview.h"
#include "ui/embedded_resources.h"
#include "ui/gtk/gtk_backend.h"
#include "ui/headless/headless_backend.h"
#include "ui/toolkit.h"
#include "ui/window_impl_base.h"

namespace {

// Lets GTK map and paint the windows before they are read back.
void Settle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < until) ui::Toolkit::PumpPending();
}

bool Save(bool ok, const std::string& path) {
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.c_str());
  return ok;
}

// The controls' boxes beside the picture (name.png -> name.boxes, name@2x.png -> name@2x.boxes).
bool SaveBoxes(ui::WindowImplBase& window, const std::string& png_path) {
  const std::string path = png_path.substr(0, png_path.size() - 4) + ".boxes";
  return Save(WriteControlBoxes(window, path), path);
}

bool SaveWarning(ui::CWindowWnd& owner, const char* text, bool cancel, const std::string& path,
                 int scale) {
  DlgWarning dialog(Translate(text), cancel);
  dialog.Create(owner.GetHWND(), Translate(kWarningTitle), DlgWarning::kStyle, 0, 0, 0, 600, 400);
  return Save(ui::HeadlessBackend::SavePng(dialog, path, scale), path) && SaveBoxes(dialog, path);
}

int RunHeadless(const std::string& dir) {
  bool ok = true;
  for (int scale : {1, 2}) {
    ui::Toolkit::SetBackend(std::make_unique<ui::HeadlessBackend>(scale));
    const std::string suffix = scale == 1 ? ".png" : "@2x.png";
    PreviewWindow main_window;
    main_window.Create(0, Translate(kMainWindowTitle), ui::WS_VISIBLE, 0, 0, 0, 650, 207);
    if (auto* edit = main_window.FindControl("edtPath")) edit->SetText("/home/user/Pelora/");
    ok &= Save(ui::HeadlessBackend::SavePng(main_window, dir + "/main" + suffix, scale),
               dir + "/main" + suffix);
    ok &= SaveBoxes(main_window, dir + "/main" + suffix);
    ShowProgressView(main_window, 42);
    ok &= Save(ui::HeadlessBackend::SavePng(main_window, dir + "/main-progress" + suffix, scale),
               dir + "/main-progress" + suffix);
    ok &= SaveBoxes(main_window, dir + "/main-progress" + suffix);

    ok &= SaveWarning(main_window, kCancelInstallText, true, dir + "/warn" + suffix, scale);
    ok &= SaveWarning(main_window, kLookupFailedText, false, dir + "/warn-ok" + suffix, scale);
    if (scale != 1) continue;
    // Every other text the dialog shows: each must fit its one line.
    const struct {
      const char* name;
      const char* text;
      bool cancel;
    } others[] = {
        {"warn-network", kDownloadFailedText, true},
        {"warn-setup", kSetupFailedText, true},
        {"warn-admin", kRunAsAdminText, false},
        {"warn-create", kCreateFolderFailedText, false},
        {"warn-noexec", kFolderNoExecText, false},
    };
    for (const auto& other : others) {
      ok &= SaveWarning(main_window, other.text, other.cancel, dir + "/" + other.name + ".png", 1);
    }
  }
  ui::Toolkit::Term();
  return ok ? 0 : 1;
}

int RunGtk(const std::string& dir, int* argc, char*** argv) {
  auto backend = ui::GtkBackend::Create(argc, argv);
  if (!backend) {
    std::fprintf(stderr, "no display: GTK screenshots skipped\n");
    return 2;
  }
  ui::Toolkit::SetBackend(std::move(backend));
  bool ok = true;
  {
    PreviewWindow main_window;
    main_window.Open("/home/user/Pelora/");
    Settle();
    void* native = main_window.GetNativeWindow()->GetNativeHandle();
    ok &= Save(CaptureWindowPng(native, dir + "/gtk-main.png"), dir + "/gtk-main.png");
    ShowProgressView(main_window, 42);
    Settle();
    ok &= Save(CaptureWindowPng(native, dir + "/gtk-main-progress.png"),
               dir + "/gtk-main-progress.png");

    DlgWarning dialog(Translate(kCancelInstallText), true);
    dialog.Create(main_window.GetHWND(), Translate(kWarningTitle), DlgWarning::kStyle, 0, 0, 0, 600,
                  400);
    dialog.SetIcon(ui::kIconResource);
    dialog.CenterWindow();
    Settle();
    ok &= Save(CaptureWindowPng(dialog.GetNativeWindow()->GetNativeHandle(), dir + "/gtk-warn.png"),
               dir + "/gtk-warn.png");
  }
  ui::Toolkit::Term();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool gtk = false;
  std::string dir;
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
  InitTranslation();
  if (!ui::Toolkit::LoadEmbeddedSkin()) {
    std::fprintf(stderr, "the built-in skin cannot be read\n");
    return 1;
  }
  return gtk ? RunGtk(dir, &argc, &argv) : RunHeadless(dir);
}
