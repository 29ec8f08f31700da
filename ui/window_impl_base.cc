/*
 * Ties a skin layout to a native window. OnCreate loads the layout, fits the window to it and
 * gives each edit control a native box; OnBeforeShow announces "windowinit"; OnDestroying takes
 * the boxes and the repaint handler away while the native window still exists. In between, native
 * input and painting are passed on to m_pm, and messages run through the hooks for subclasses
 * before the base handles them.
 */
#include "ui/window_impl_base.h"

#include <cstdio>

#include "common/debug_log.h"
#include "common/translation.h"
#include "ui/canvas.h"
#include "ui/edit.h"
#include "ui/toolkit.h"

namespace ui {

WindowImplBase::WindowImplBase() = default;

// Needed here although CWindowWnd also cleans up: m_pm is still alive now. The subclass part is
// already gone, so its overrides of OnDestroying and OnFinalMessage are not called.
WindowImplBase::~WindowImplBase() {
  // The native window (and with it the edit peers' widgets) goes first.
  DestroyWindow();
}

void WindowImplBase::OnCreate() {
  NativeWindow* native = GetNativeWindow();
  // A window object can be created again after it was destroyed, and then gets a new "windowinit".
  init_sent_ = false;
  std::string error;
  const std::string file = GetSkinFolder() + GetSkinFile();
  if (!m_pm.LoadLayout(file, &error)) {
    DebugLogA("ui: cannot load layout %s: %s\n", file.c_str(), error.c_str());
    char text[1024];
    // A translation must keep both %s, file first and error second. Text beyond 1023 bytes is cut
    // off.
    std::snprintf(text, sizeof text, Translate("无法加载界面文件 %s：%s"), file.c_str(),
                  error.c_str());
    Toolkit::GetBackend()->ShowErrorBox(native, Translate("界面加载失败"), text);
    return;
  }
  const WindowAttributes& attrs = m_pm.Attributes();
  native->SetFixedSize(attrs.size);
  native->SetShape(attrs.round_corner, attrs.layered);
  // Read here because a scale change during the native window's creation came before the layout.
  m_pm.SetScale(native->GetScale());
  m_pm.SetClientSize(attrs.size.cx, attrs.size.cy);
  // Holds a plain pointer to the native window, so OnDestroying has to clear the handler before
  // that window goes.
  m_pm.SetInvalidateHandler([native] { native->Invalidate(); });
  m_pm.AddNotifier(this);
  m_pm.GetRoot()->ForEach([this, native](CControlUI& control) {
    if (auto* edit = dynamic_cast<CEditUI*>(&control)) {
      const FontSpec& font = m_pm.GetFontSpec(edit->GetFont());
      edit->AttachPeer(
          native->CreateEditPeer(edit->GetStyle(ResolveFontFamily(font.family), font.size)));
    }
  });
  m_pm.UpdateLayoutIfNeeded();
  InitWindow();
}

void WindowImplBase::OnBeforeShow() {
  if (init_sent_ || !HasLayout()) return;
  // Set before the notification, so a handler that shows the window does not trigger a second one.
  init_sent_ = true;
  m_pm.UpdateLayoutIfNeeded();
  m_pm.SendNotify(m_pm.GetRoot(), "windowinit");
}

void WindowImplBase::OnDestroying() {
  // First of all, so the changes below ask for no repaint of a window that is going away.
  m_pm.SetInvalidateHandler(nullptr);
  m_pm.MouseLeave();
  if (m_pm.GetRoot() == nullptr) return;
  // Edit controls keep their text once the native boxes are gone.
  m_pm.GetRoot()->ForEach([](CControlUI& control) {
    if (auto* edit = dynamic_cast<CEditUI*>(&control)) {
      // Read while the native box is still attached and written back once it is detached.
      const std::string text = edit->GetText();
      edit->AttachPeer(nullptr);
      edit->SetText(text);
    }
  });
}

void WindowImplBase::OnFinalMessage(HWND hwnd) {
  (void)hwnd;
  m_pm.RemoveNotifier(this);
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  if (msg.sType == "click") OnClick(msg);
}

LRESULT WindowImplBase::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  (void)msg, (void)wparam, (void)lparam;
  handled = false;
  return 0;
}

bool WindowImplBase::ResponseDefaultKeyEvent(WPARAM virtual_key) {
  (void)virtual_key;
  return false;
}

// For a key, a result other than 0 tells OnNativeKey that it was consumed. A hook that sets
// handled but returns 0 therefore ends the handling here, yet the system still gets the key.
// lparam carries MK_SHIFT from OnNativeKey, not the Win32 key data.
LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_KEYDOWN && (wparam == VK_RETURN || wparam == VK_ESCAPE)) {
    if (ResponseDefaultKeyEvent(wparam)) return 1;
  }
  bool handled = false;
  const LRESULT result = HandleCustomMessage(msg, wparam, lparam, handled);
  if (handled) return result;
  // Space may click a button that ends the window: nothing of this after it.
  if (msg == WM_KEYDOWN && m_pm.KeyDown(wparam, (lparam & MK_SHIFT) != 0)) return 1;
  return CWindowWnd::HandleMessage(msg, wparam, lparam);
}

void WindowImplBase::OnNativePaint(Canvas& canvas) {
  m_pm.Paint(canvas);
}

void WindowImplBase::OnNativeMouseMove(double x, double y) {
  if (IsInputEnabled()) m_pm.MouseMove(x, y);
}

void WindowImplBase::OnNativeMouseLeave() {
  m_pm.MouseLeave();
}

// False lets the native window start a drag; true keeps the press from moving it.
bool WindowImplBase::OnNativeMouseDown(double x, double y) {
  // A disabled window swallows presses instead of letting them drag it.
  if (!IsInputEnabled()) return true;
  if (m_pm.MouseDown(x, y)) return true;
  // Only the caption area (left, top, right margin, bottom) moves the window.
  const WindowAttributes& attrs = m_pm.Attributes();
  // caption.right is a margin, not an edge: with a width of 400 and a margin of 30 the area ends
  // at 370, so a press at x = 380 does not drag.
  const UiRect caption{attrs.caption.left, attrs.caption.top, attrs.size.cx - attrs.caption.right,
                       attrs.caption.bottom};
  return !caption.Contains(x, y);
}

void WindowImplBase::OnNativeMouseUp(double x, double y) {
  if (IsInputEnabled()) m_pm.MouseUp(x, y);
}

void WindowImplBase::OnNativeScaleChanged(int scale) {
  // The client size is in logical pixels and needs no update.
  m_pm.SetScale(scale);
}

bool WindowImplBase::WantsHandCursorAt(double x, double y) const {
  return IsInputEnabled() && m_pm.WantsHandCursorAt(x, y);
}

}  // namespace ui
