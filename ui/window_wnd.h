#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ui/backend.h"
#include "ui/ui_types.h"

namespace ui {

inline constexpr UINT IDOK = 1;
inline constexpr UINT WS_VISIBLE = 0x10000000;

// A top-level window: its native window, its handle and its messages. The
// object outlives its native window; OnFinalMessage runs once the native
// window is gone. Everything here runs on the UI thread except PostMessage.
class CWindowWnd : public NativeWindowHost {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  virtual std::string GetWindowClassName() const = 0;

  // Creates the native window, owned by parent when that is a live window.
  // Returns the handle, 0 on failure. WS_VISIBLE in style shows it at once;
  // other style bits are accepted and ignored (the windows are always
  // undecorated and fixed-size).
  HWND Create(HWND parent, const std::string& title, UINT style, UINT ex_style, int x, int y,
              int cx, int cy);
  HWND GetHWND() const { return hwnd_.load(); }

  // The window's icon from an embedded icon resource.
  void SetIcon(int resource_id);
  // Centres over the owner when it is shown, else on the monitor's work area.
  void CenterWindow();
  void ShowWindow(bool show = true, bool take_focus = true);
  // Shows the window and runs a nested loop until it is destroyed; the owner
  // takes no input meanwhile. Returns the code given to Close, or 0 when the
  // window ended another way.
  UINT ShowModal();
  // Posts WM_CLOSE with wParam = code.
  void Close(UINT code = IDOK);
  // Destroys the native window (and the windows it owns) without asking.
  void DestroyWindow();

  // Safe from any thread; false once the window is gone.
  bool PostMessage(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);
  LRESULT SendMessage(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);

  // A window without input (a modal window of its own is over it) draws no
  // focus ring either.
  void EnableWindow(bool enable);
  bool IsInputEnabled() const override { return input_enabled_; }
  bool IsWindowVisible() const;

  NativeWindow* GetNativeWindow() const { return native_.get(); }
  // The backend's window object (GtkWindow* under GTK), null headless or when destroyed.
  void* GetNativeHandle() const;

 protected:
  // Default processing: WM_CLOSE destroys the window (its wParam becomes the
  // modal result); WM_SYSCOMMAND with SC_MINIMIZE minimises it.
  virtual LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam);
  // Called after the native window was destroyed, with the old handle.
  virtual void OnFinalMessage(HWND hwnd) { (void)hwnd; }
  // Called right after the native window exists (the layout is loaded here).
  virtual void OnCreate() {}
  // Called each time before the window is shown.
  virtual void OnBeforeShow() {}
  // Called just before the native window goes away.
  virtual void OnDestroying() {}

  // NativeWindowHost defaults: nothing drawn, no controls.
  void OnNativePaint(Canvas& canvas) override { (void)canvas; }
  void OnNativeMouseMove(double x, double y) override { (void)x, (void)y; }
  void OnNativeMouseLeave() override {}
  bool OnNativeMouseDown(double x, double y) override { return (void)x, (void)y, false; }
  void OnNativeMouseUp(double x, double y) override { (void)x, (void)y; }
  bool OnNativeKey(WPARAM virtual_key, bool shift) override;
  void OnNativeCloseRequest() override;
  void OnNativeScaleChanged(int scale) override { (void)scale; }
  bool WantsHandCursorAt(double x, double y) const override { return (void)x, (void)y, false; }
  CPaintManagerUI* GetControlTree() override { return nullptr; }

 private:
  void DestroyNative(UINT result);

  // Read by PostMessage on any thread; written on the UI thread only.
  std::atomic<HWND> hwnd_{0};
  HWND owner_ = 0;
  std::unique_ptr<NativeWindow> native_;
  bool input_enabled_ = true;
  UINT modal_result_ = 0;
};

}  // namespace ui
