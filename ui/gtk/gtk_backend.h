#pragma once

#include <memory>

#include "ui/backend.h"

namespace ui {

// The backend on a real display through GTK 3. Posted messages are
// dispatched from idle sources of one priority on the default main context,
// one source per message, each taking the queue's oldest message.
class GtkBackend : public Backend {
 public:
  // Null when GTK cannot open a display.
  static std::unique_ptr<GtkBackend> Create(int* argc, char*** argv);

  std::unique_ptr<NativeWindow> CreateNativeWindow(NativeWindowHost& host, NativeWindow* owner,
                                                   const NativeWindowSpec& spec) override;
  void WakeUp() override;
  void RunUntil(const std::function<bool()>& done) override;
  void PumpPending() override;
  void OnModalRun(CWindowWnd& window) override { (void)window; }
  void ShowErrorBox(NativeWindow* owner, const std::string& title,
                    const std::string& text) override;
  std::unique_ptr<SkinImage> DecodeImage(std::string_view png) override;
  std::string ResolveFontFamily(std::string_view family) override;
  bool ChooseFolder(CWindowWnd& owner, const std::string& title, const std::string& start,
                    std::string* folder) override;

 private:
  GtkBackend() = default;
};

}  // namespace ui
