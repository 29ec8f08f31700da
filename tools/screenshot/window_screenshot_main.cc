// Captures the main window's looks from a real run on a display: the folder
// choice, the install button reached with Tab (its focus ring), the download
// with its percentage, the paused download and the close
// confirmation. The release lookup goes to PELORA_API_BASE (scripts/screenshot
// starts the local release service with a slow package for it). The folder
// field keeps the default folder unless an install folder is given. The texts
// are in the language the environment asks for, as in the installer.
//   pelora_window_screenshot <output folder> [<install folder>]
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/startup_context.h"
#include "app/window/dlg_main.h"
#include "app/window/dlg_warning.h"
#include "common/translation.h"
#include "engine/global_init.h"
#include "telemetry/statistics.h"
#include "tools/screenshot/window_capture.h"
#include "ui/embedded_resources.h"
#include "ui/gtk/gtk_backend.h"
#include "ui/gtk/gtk_input.h"
#include "ui/message_dispatcher.h"
#include "ui/progress.h"
#include "ui/toolkit.h"

namespace {

constexpr int kTickMs = 100;
constexpr int kSettleTicks = 6;       // lets GTK map and paint before a capture
constexpr int kGiveUpTicks = 600;     // one minute without reaching the next look
constexpr int kShownPercentMin = 10;  // the download shot waits for a visible bar
constexpr int kMaxTabs = 8;           // more than the folder view has controls

class Capture {
 public:
  Capture(DlgMain& window, std::string dir, std::string folder)
      : window_(window), dir_(std::move(dir)), folder_(std::move(folder)) {}

  bool ok() const { return ok_; }

  gboolean Tick() {
    if (!ui::IsWindow(window_.GetHWND())) return G_SOURCE_REMOVE;
    if (++waited_ > kGiveUpTicks) return Fail("gave up waiting for the next look");
    if (settle_ > 0) {
      --settle_;
      return G_SOURCE_CONTINUE;
    }
    switch (step_) {
      case 0:  // the folder choice
        if (!folder_.empty()) window_.FindControl("edtPath")->SetText(folder_);
        Next(kSettleTicks);
        break;
      case 1:
        if (!SaveWindow(window_, "window-folder.png")) return Fail("folder shot");
        // The keyboard's way to the install button: Tab until it has the focus ring.
        for (int i = 0; i < kMaxTabs && !Focused("btnInstall"); ++i) {
          ui::SimulateGtkKey(window_, ui::VK_TAB);
        }
        if (!Focused("btnInstall")) return Fail("Tab does not reach btnInstall");
        Next(kSettleTicks);
        break;
      case 2:
        if (!SaveWindow(window_, "window-focus.png")) return Fail("focus shot");
        if (!Click(window_, "btnInstall")) return Fail("cannot press btnInstall");
        Next(0);
        break;
      case 3:  // downloading with its percentage
        if (Percent() < kShownPercentMin) break;
        if (!SaveWindow(window_, "window-downloading.png")) return Fail("download shot");
        if (!Click(window_, "btnOperate")) return Fail("cannot press btnOperate");
        Next(kSettleTicks);
        break;
      case 4:  // paused
        if (window_.Flow().EngineState() != 2) break;
        if (!SaveWindow(window_, "window-paused.png")) return Fail("paused shot");
        if (!Click(window_, "btnOperate")) return Fail("cannot press btnOperate");
        Next(kSettleTicks);
        break;
      case 5:
        // The confirmation runs modally inside this click; ticks go on meanwhile.
        if (!Click(window_, "btnClose")) return Fail("cannot press btnClose");
        Next(kSettleTicks);
        break;
      case 6: {  // the close confirmation over the window
        DlgWarning* dialog = OpenDialog();
        if (dialog == nullptr) break;
        if (!SaveScreen("window-close-confirm.png")) return Fail("confirmation shot");
        if (!Click(*dialog, "btnOK")) return Fail("cannot press btnOK");
        Next(0);
        break;
      }
      default:
        break;  // closing: the window goes away by itself
    }
    return G_SOURCE_CONTINUE;
  }

 private:
  void Next(int settle) {
    ++step_;
    settle_ = settle;
    waited_ = 0;
  }

  gboolean Fail(const char* what) {
    std::fprintf(stderr, "pelora_window_screenshot: %s\n", what);
    ok_ = false;
    window_.CloseInstaller();
    return G_SOURCE_REMOVE;
  }

  bool Focused(const char* name) {
    const ui::CControlUI* focus = window_.GetPaintManager().GetFocus();
    return focus != nullptr && focus->GetName() == name;
  }

  int Percent() {
    auto* bar = window_.FindControl<ui::CProgressUI>("progress");
    return bar == nullptr ? -1 : bar->GetValue();
  }

  DlgWarning* OpenDialog() {
    ui::MessageDispatcher& dispatcher = ui::MessageDispatcher::Instance();
    for (ui::HWND hwnd : dispatcher.OwnedWindows(window_.GetHWND())) {
      auto* dialog = dynamic_cast<DlgWarning*>(dispatcher.Lookup(hwnd));
      if (dialog != nullptr && dialog->IsWindowVisible()) return dialog;
    }
    return nullptr;
  }

  // Clicks from an idle of its own: a click that opens a modal dialog runs
  // the dialog's loop inside it, and the ticks must go on meanwhile.
  static bool Click(ui::WindowImplBase& window, const char* name) {
    if (window.FindControl(name) == nullptr) return false;
    struct Pending {
      ui::HWND hwnd;
      std::string name;
    };
    g_idle_add(
        [](gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          auto* target = dynamic_cast<ui::WindowImplBase*>(
              ui::MessageDispatcher::Instance().Lookup(pending->hwnd));
          if (target != nullptr) ui::SimulateGtkClick(*target, pending->name);
          return G_SOURCE_REMOVE;
        },
        new Pending{window.GetHWND(), name});
    return true;
  }

  bool SaveWindow(ui::CWindowWnd& window, const char* name) {
    return Report(CaptureWindowPng(window.GetNativeWindow()->GetNativeHandle(), dir_ + "/" + name),
                  name);
  }

  // The screen around the main window, so a dialog over it shows too.
  bool SaveScreen(const char* name) {
    const ui::UiRect frame = window_.GetNativeWindow()->GetFrame();
    const int margin = 20;
    GdkWindow* root = gdk_get_default_root_window();
    const int x = std::max(0, frame.left - margin);
    const int y = std::max(0, frame.top - margin);
    const int width = std::min(gdk_window_get_width(root) - x, frame.width() + 2 * margin);
    const int height = std::min(gdk_window_get_height(root) - y, frame.height() + 2 * margin);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, x, y, width, height);
    bool saved = false;
    if (pixbuf != nullptr) {
      saved = gdk_pixbuf_save(pixbuf, (dir_ + "/" + name).c_str(), "png", nullptr, nullptr);
      g_object_unref(pixbuf);
    }
    return Report(saved, name);
  }

  bool Report(bool saved, const char* name) {
    std::printf("%s %s/%s\n", saved ? "wrote" : "FAILED", dir_.c_str(), name);
    return saved;
  }

  DlgMain& window_;
  std::string dir_;
  std::string folder_;
  int step_ = 0;
  int settle_ = kSettleTicks;
  int waited_ = 0;
  bool ok_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <output folder> [<install folder>]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string folder = argc == 3 ? argv[2] : "";
  InitTranslation();
  auto backend = ui::GtkBackend::Create(&argc, &argv);
  if (!backend) {
    std::fprintf(stderr, "pelora_window_screenshot: no display\n");
    return 2;
  }
  ui::Toolkit::SetBackend(std::move(backend));
  if (!ui::Toolkit::LoadEmbeddedSkin()) {
    std::fprintf(stderr, "pelora_window_screenshot: the built-in skin cannot be read\n");
    return 1;
  }
  quern::GlobalInit();
  Statistics::Instance().channel = "master";
  bool ok = false;
  {
    DlgMain window;
    if (window.Create(0, Translate(kMainWindowTitle), DlgMain::kStyle & ~ui::WS_VISIBLE, 0, 0, 0,
                      600, 400) != 0) {
      window.SetIcon(ui::kIconResource);
      window.CenterWindow();
      window.ShowWindow(true, true);
      Capture capture(window, dir, folder);
      g_timeout_add(
          kTickMs, [](gpointer data) { return static_cast<Capture*>(data)->Tick(); }, &capture);
      ui::Toolkit::MessageLoop();
      ok = capture.ok();
    }
  }
  ui::Toolkit::Term();
  Statistics::Instance().FinishReports();
  return ok ? 0 : 1;
}
