// The window front end of the installer's entry point.
#include "app/window/window_mode.h"

#include <cstdio>
#include <memory>

#include "app/window/dlg_main.h"
#include "common/debug_log.h"
#include "common/translation.h"
#include "platform/elevation.h"
#include "ui/display_backend.h"
#include "ui/embedded_resources.h"
#include "ui/toolkit.h"

bool SetUpWindowToolkit() {
  if (ui::Toolkit::GetBackend() != nullptr) return true;
  std::unique_ptr<ui::Backend> backend = ui::CreateDisplayBackend();
  if (!backend) {
    std::fprintf(stderr,
                 "pelora-installer: cannot open a display; install without a window with "
                 "-silent [-dir:<folder>] (see -help)\n");
    return false;
  }
  ui::Toolkit::SetBackend(std::move(backend));
  if (!ui::Toolkit::LoadEmbeddedSkin()) DebugLogA("The built-in skin cannot be read\n");
  return true;
}

int RunWindowMode(StartupContext& context) {
  if (!SetUpWindowToolkit()) return kNoWindowExit;
  int status = 0;
  {
    DlgMain window;
    window.SetInitialFolder(context.folder);
    // Created hidden and shown once centred, so it never flashes at (0, 0).
    const ui::HWND hwnd = window.Create(0, Translate(kMainWindowTitle),
                                        DlgMain::kStyle & ~ui::WS_VISIBLE, 0, 0, 0, 600, 400);
    if (hwnd != 0) {
      window.SetIcon(ui::kIconResource);
      window.CenterWindow();
      window.ShowWindow(true, true);
      // The copy that started this one elevated waits for this.
      if (context.signalReady) platform::SignalHandoffReady();
      // A later instance's request arrives on the lock's listener thread.
      context.instance.SetActivateHandler([hwnd] { ui::PostMessage(hwnd, WM_COME_FORWARD); });
      ui::Toolkit::MessageLoop();
    } else {
      status = kNoWindowExit;
    }
    // The listener posts to the backend: it ends before the backend goes.
    context.instance.StopListening();
  }
  ui::Toolkit::Term();
  return status;
}
