#pragma once

#include <functional>
#include <string>

#include "ui/edit.h"
// After the toolkit's headers.
#include "ui/win32/win32_api.h"
// After windows.h.
#include "platform/win/gdi_objects.h"
#include "platform/win/unique_window.h"

namespace ui {

// The native box of an edit control: a single-line EDIT child of the window,
// placed over the control's rectangle (vertically centred in it, as the
// drawn text would be) in the control's font and colours. Tab, Enter and
// Escape go to the window's keyboard handling, as from the drawn controls.
class Win32EditPeer : public EditPeer {
 public:
  Win32EditPeer(::HWND parent, const EditStyle& style, std::function<int()> scale,
                std::function<bool(WPARAM, bool)> on_key);
  ~Win32EditPeer() override;
  Win32EditPeer(const Win32EditPeer&) = delete;
  Win32EditPeer& operator=(const Win32EditPeer&) = delete;

  std::string GetText() const override;
  void SetText(const std::string& text) override;
  void SetRect(const UiRect& rect) override;
  void SetVisible(bool visible) override;
  void SetEnabled(bool enabled) override;
  void SetFocus(bool focus) override;
  void SetFocusHandler(std::function<void()> on_focus) override;
  void SetAccessibleName(const std::string& name) override;

  ::HWND handle() const { return edit_.get(); }
  // The parent's WM_CTLCOLOREDIT for this box: its colours and background brush.
  HBRUSH OnColor(HDC dc) const;
  // The parent's WM_COMMAND EN_SETFOCUS for this box.
  void OnFocusIn();

 private:
  static LRESULT CALLBACK SubclassProc(::HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                                       UINT_PTR id, DWORD_PTR self);
  void ApplyFont();

  ::HWND parent_;
  platform::UniqueWindow edit_;
  EditStyle style_;
  // The window's scale, read at each placement: it changes with the monitor's DPI.
  std::function<int()> scale_;
  int font_scale_ = 0;
  UiRect rect_;
  platform::UniqueFont font_;
  platform::UniqueBrush brush_;
  std::function<bool(WPARAM, bool)> on_key_;
  std::function<void()> on_focus_;
  std::string accessible_name_;
};

}  // namespace ui
