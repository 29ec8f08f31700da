/*
 * Opens the preview window, switches a window to its progress view and lists the boxes of its
 * shown controls in a text file. The functions work on the live control tree, so a list written
 * after the switch describes the progress view.
 */
#include "tools/screenshot/window_preview.h"

#include <cstdio>
#include <memory>

#include "app/startup_context.h"
#include "common/format.h"
#include "common/translation.h"
#include "ui/embedded_resources.h"
#include "ui/progress.h"

namespace {

// unique_ptr skips the deleter for null, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void PreviewWindow::Open(const std::string& folder) {
  Create(0, Translate(kMainWindowTitle), 0, 0, 0, 0, 650, 207);
  SetIcon(ui::kIconResource);
  // Centred while still hidden, so the window does not appear elsewhere first and then jump.
  CenterWindow();
  ShowWindow(true, true);
  if (auto* edit = FindControl("edtPath")) edit->SetText(folder);
}

void ShowProgressView(ui::WindowImplBase& window, int percent) {
  if (auto* folder = window.FindControl("vlFolder")) folder->SetVisible(false);
  if (auto* progress = window.FindControl("vlProgress")) progress->SetVisible(true);
  if (auto* bar = window.FindControl<ui::CProgressUI>("progress")) bar->SetValue(percent);
  if (auto* label = window.FindControl("lblProgressValue")) {
    label->SetText(Format(Translate("下载进度: %d%%"), percent));
  }
}

bool WriteControlBoxes(ui::WindowImplBase& window, const std::string& path) {
  ui::CPaintManagerUI& manager = window.GetPaintManager();
  // Visibility or text may have changed since the last layout; without this the positions could be
  // stale.
  manager.UpdateLayoutIfNeeded();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  for (ui::CControlUI* control : manager.GetShownControls()) {
    const ui::UiRect& pos = control->GetPos();
    // The dash keeps the column count fixed for unnamed controls.
    const std::string name = control->GetName().empty() ? "-" : control->GetName();
    std::fprintf(file.get(), "%.*s %s %d %d %d %d %s\n",
                 static_cast<int>(control->GetClass().size()), control->GetClass().data(),
                 name.c_str(), pos.left, pos.top, pos.right, pos.bottom,
                 control->GetText().c_str());
  }
  // Flushing here lets a failed write show in the result, since the deleter drops what fclose
  // returns.
  return std::fflush(file.get()) == 0;
}
