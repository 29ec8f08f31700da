// Shows both installer windows on the Windows desktop (Wine's under Xvfb in
// the tests) and writes what the screen shows of them, with their controls'
// boxes: win-main, win-main-progress and win-warn, each as .png and .boxes,
// with "@2x" before the extension when the desktop is scaled to 200 %.
//   pelora_ui_screenshot.exe <output folder>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/startup_context.h"
#include "app/window/dlg_main.h"
#include "app/window/dlg_warning.h"
#include "common/translation.h"
#include "platform/wide_text.h"
#include "tools/screenshot/window_capture.h"
#include "tools/screenshot/window_preview.h"
#include "ui/display_backend.h"
#include "ui/embedded_resources.h"
#include "ui/toolkit.h"
#include "ui/window_impl_base.h"
// After the toolkit's headers.
#include "ui/win32/win32_api.h"

#include <shellapi.h>

namespace {

// Lets the window system map and paint the windows before they are read back.
void Settle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  while (std::chrono::steady_clock::now() < until) {
    ui::Toolkit::PumpPending();
    Sleep(20);
  }
}

bool Capture(ui::WindowImplBase& window, const std::string& base) {
  ui::NativeWindow* native = window.GetNativeWindow();
  const std::string suffix = native != nullptr && native->GetScale() == 2 ? "@2x" : "";
  const std::string png = base + suffix + ".png";
  const bool ok = native != nullptr && CaptureWindowPng(native->GetNativeHandle(), png) &&
                  WriteControlBoxes(window, base + suffix + ".boxes");
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", png.c_str());
  return ok;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) {
    std::fprintf(stderr, "usage: pelora_ui_screenshot.exe <output folder>\n");
    return 2;
  }
  const std::string dir = platform::WideToUtf8(argv[1]);
  LocalFree(argv);
  InitTranslation();
  std::unique_ptr<ui::Backend> backend = ui::CreateDisplayBackend();
  if (!backend) {
    std::fprintf(stderr, "no desktop: Windows screenshots skipped\n");
    return 2;
  }
  ui::Toolkit::SetBackend(std::move(backend));
  if (!ui::Toolkit::LoadEmbeddedSkin()) {
    std::fprintf(stderr, "the built-in skin cannot be read\n");
    return 1;
  }
  bool ok = true;
  {
    PreviewWindow main_window;
    main_window.Open("C:\\Users\\user\\Pelora\\");
    Settle();
    ok &= Capture(main_window, dir + "/win-main");

    ShowProgressView(main_window, 42);
    Settle();
    ok &= Capture(main_window, dir + "/win-main-progress");

    DlgWarning dialog(Translate(kCancelInstallText), true);
    dialog.Create(main_window.GetHWND(), Translate(kWarningTitle), DlgWarning::kStyle, 0, 0, 0, 600,
                  400);
    dialog.SetIcon(ui::kIconResource);
    dialog.CenterWindow();
    dialog.ShowWindow(true, true);
    Settle();
    ok &= Capture(dialog, dir + "/win-warn");
    dialog.DestroyWindow();
    main_window.DestroyWindow();
  }
  ui::Toolkit::Term();
  return ok ? 0 : 1;
}
