#pragma once

#include <memory>

#include "ui/backend.h"

namespace platform {
class UniqueWindow;
}  // namespace platform

namespace ui {

// The backend on a Windows desktop: Win32 windows painted through GDI+.
// Posted messages wake the thread's message loop by PostMessageW to a
// message-only window, once per message, so they are also dispatched inside
// the modal loops of message boxes and the folder picker.
class Win32Backend : public Backend {
 public:
  // Null when GDI+ or the wake-up window cannot be set up.
  static std::unique_ptr<Win32Backend> Create();
  ~Win32Backend() override;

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
  Win32Backend() = default;

  std::uintptr_t gdiplus_token_ = 0;
  // Held apart: this header stays free of windows.h (ui/win32/win32_api.h).
  std::unique_ptr<platform::UniqueWindow> wake_window_;
  bool com_initialized_ = false;
};

}  // namespace ui
