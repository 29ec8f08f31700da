#pragma once

#include <string>

#include "ui/paint_manager.h"
#include "ui/window_wnd.h"

namespace ui {

// A window drawn from a skin layout. A subclass names its window class and
// layout file and reacts to notifications ("windowinit" once, before the
// window is first shown; "click") and to messages through HandleCustomMessage.
class WindowImplBase : public CWindowWnd, public INotifyUI {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  virtual std::string GetSkinFolder() const { return ""; }
  virtual std::string GetSkinFile() const = 0;

  // The base's notification pump: "click" goes to OnClick.
  void Notify(TNotifyUI& msg) override;

  CPaintManagerUI& GetPaintManager() { return m_pm; }
  CControlUI* FindControl(std::string_view name) const { return m_pm.FindControl(name); }
  template <class T>
  T* FindControl(std::string_view name) const {
    return m_pm.FindControl<T>(name);
  }
  // Whether the layout was loaded (a broken one leaves the window empty).
  bool HasLayout() const { return m_pm.GetRoot() != nullptr; }
  CPaintManagerUI* GetControlTree() override { return &m_pm; }

 protected:
  // Called once the layout is loaded, before "windowinit".
  virtual void InitWindow() {}
  virtual void OnClick(TNotifyUI& msg) { (void)msg; }
  // Every message the base does not consume, WM_CLOSE included; when
  // handled stays false the default processing follows (WM_CLOSE: destroy).
  virtual LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
  // Enter and Escape; true when consumed. The base consumes neither.
  virtual bool ResponseDefaultKeyEvent(WPARAM virtual_key);

  // WM_KEYDOWN that neither the default keys nor HandleCustomMessage took
  // moves the focus (Tab, Shift+Tab) or presses the focused button (Space).
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  // The base's clean-up; the control tree stays until the object is destroyed.
  void OnFinalMessage(HWND hwnd) override;

  void OnCreate() override;
  void OnBeforeShow() override;
  void OnDestroying() override;
  void OnNativePaint(Canvas& canvas) override;
  void OnNativeMouseMove(double x, double y) override;
  void OnNativeMouseLeave() override;
  bool OnNativeMouseDown(double x, double y) override;
  void OnNativeMouseUp(double x, double y) override;
  void OnNativeScaleChanged(int scale) override;
  bool WantsHandCursorAt(double x, double y) const override;

  CPaintManagerUI m_pm;

 private:
  bool init_sent_ = false;
};

}  // namespace ui
