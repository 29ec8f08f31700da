#pragma once

#include <memory>
#include <string>

#include "ui/backend.h"
// After the toolkit's headers.
#include "ui/win32/win32_api.h"
// After windows.h.
#include "platform/win/gdi_objects.h"
#include "platform/win/unique_window.h"

namespace ui {

class Win32AccessibleTree;

// A Win32 top-level window: a borderless popup of the layout's size, shaped
// to its rounded corners, painted through GDI+ into a back buffer and copied
// to the screen in one piece. Coordinates the toolkit sees are logical
// pixels; the window itself (frame, work area, moves) is in the monitor's
// device pixels, and scale is the window's DPI over 96, rounded.
class Win32NativeWindow : public NativeWindow {
 public:
  // Null when the window cannot be created.
  static std::unique_ptr<Win32NativeWindow> Create(NativeWindowHost& host, ::HWND owner,
                                                   const NativeWindowSpec& spec);
  ~Win32NativeWindow() override;
  Win32NativeWindow(const Win32NativeWindow&) = delete;
  Win32NativeWindow& operator=(const Win32NativeWindow&) = delete;

  void SetTitle(const std::string& title) override;
  void SetFixedSize(UiSize size) override;
  UiSize GetSize() const override { return size_; }
  void SetShape(UiSize round_corner, bool layered) override;
  void SetIcon(int resource_id) override;
  void Move(int x, int y) override;
  UiRect GetFrame() const override;
  UiRect GetWorkArea() const override;
  void Show(bool show, bool activate) override;
  bool IsShown() const override;
  void Minimize() override;
  void SetModalFor(NativeWindow* owner, bool modal) override;
  void Activate() override;
  void Invalidate() override;
  int GetScale() const override { return scale_; }
  void SetHandCursor(bool hand) override;
  std::unique_ptr<EditPeer> CreateEditPeer(const EditStyle& style) override;
  void* GetNativeHandle() const override { return hwnd_.get(); }

  // The window's accessibility tree (for tests), null once it is gone.
  Win32AccessibleTree* GetAccessibleTree() const { return tree_.get(); }

 private:
  Win32NativeWindow(NativeWindowHost& host, const NativeWindowSpec& spec);
  static LRESULT CALLBACK WindowProc(::HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam);
  void Paint(HDC target) const;
  void ApplyShape();
  void ApplyScale(int dpi, const RECT* suggested);
  // A mouse message's point in the layout's logical pixels.
  void ToLogical(LPARAM lparam, double* x, double* y) const;

  NativeWindowHost& host_;
  platform::UniqueWindow hwnd_;
  std::unique_ptr<Win32AccessibleTree> tree_;
  UiSize size_;
  UiSize round_corner_;
  int scale_ = 1;
  bool hand_cursor_ = false;
  bool tracking_leave_ = false;
  bool pressed_ = false;
  platform::UniqueIcon big_icon_;
  platform::UniqueIcon small_icon_;
};

}  // namespace ui
