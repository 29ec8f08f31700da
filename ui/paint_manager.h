#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/canvas.h"
#include "ui/control.h"
#include "ui/skin_archive.h"
#include "ui/ui_types.h"

namespace ui {

// What the layout's <Window> element says about the window itself.
struct WindowAttributes {
  UiSize size;
  UiSize min_size;
  UiSize max_size;
  UiSize round_corner;  // corner ellipse (width, height); 0 for square corners
  UiRect caption;       // left, top, right margin, bottom: where pressing drags the window
  bool show_shadow = false;
  bool layered = false;  // transparent outside the drawn area
};

// Per window: the control tree of its layout, its fonts and images, layout,
// painting, mouse routing and notifications. Process-wide: the skin archive.
class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // Selects the skin archive every window's layout is loaded from.
  static bool SetResourceZip(std::string_view zip_bytes);
  static const SkinArchive& GetResourceZip();

  // Builds the control tree from a layout of the skin. On failure the tree
  // stays empty and error says why.
  bool LoadLayout(std::string_view file_name, std::string* error);
  // Builds from layout text directly (tests and previews).
  bool LoadLayoutText(std::string_view xml, std::string* error);
  void Clear();

  CControlUI* GetRoot() const { return root_.get(); }
  // Changes each time the control tree is cleared or built anew: a control's
  // address kept from an older tree never names a control of the new one,
  // even when the new tree reuses the memory.
  std::uint64_t GetLayoutGeneration() const { return layout_generation_; }
  CControlUI* FindControl(std::string_view name) const;
  template <class T>
  T* FindControl(std::string_view name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  CControlUI* FindControlAt(double x, double y) const;

  WindowAttributes& Attributes() { return attributes_; }
  const WindowAttributes& Attributes() const { return attributes_; }
  void AddFont(int id, FontSpec spec, bool is_default);
  // The font by id; the default font for -1 or an unknown id.
  const FontSpec& GetFontSpec(int id) const;

  // Images are looked up in the skin; at scale 2 an "@200" variant wins.
  void SetScale(int scale);
  int GetScale() const { return scale_; }
  const SkinImage* GetImage(std::string_view name);

  // Lays the tree out over (0, 0, width, height) when anything changed.
  void SetClientSize(int width, int height);
  void NeedUpdate();
  void Invalidate();
  void UpdateLayoutIfNeeded();
  void Paint(Canvas& canvas);

  // Called with no arguments whenever the window must be redrawn.
  void SetInvalidateHandler(std::function<void()> handler) { on_invalidate_ = std::move(handler); }

  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  void SendNotify(CControlUI* sender, std::string_view type, WPARAM wparam = 0, LPARAM lparam = 0);

  // Every control whose containers (and itself) are visible, in layout order.
  std::vector<CControlUI*> GetShownControls() const;
  bool IsShown(const CControlUI* control) const;

  // The keyboard focus: one focusable control that is shown, or none. The
  // focus ring is drawn around it after keyboard moves, not after clicks.
  enum class FocusCause { kKeyboard, kMouse, kNative };
  CControlUI* GetFocus() const { return focus_; }
  // False when the control cannot take the focus now. kNative: the control's
  // native box took the focus by itself.
  bool SetFocus(CControlUI* control, FocusCause cause = FocusCause::kKeyboard);
  bool IsFocusVisible() const { return focus_visible_; }
  // While a modal window is over this one the ring is not drawn (the focus
  // stays where it is and shows again once the window takes input).
  void SetFocusRingShown(bool shown);
  // Tab and Shift+Tab move the focus through the focusable controls in
  // layout order, wrapping around; Space activates the focused control.
  // True when the key was consumed.
  bool KeyDown(WPARAM virtual_key, bool shift);

  // Mouse input in window coordinates. MouseDown is true when a control took
  // the press (a button or the edit box), false when it should drag the window.
  void MouseMove(double x, double y);
  void MouseLeave();
  bool MouseDown(double x, double y);
  void MouseUp(double x, double y);
  bool WantsHandCursorAt(double x, double y) const;

 private:
  void SetHot(CControlUI* control);
  void SyncEditPeers();
  void MoveFocus(bool forward);
  // A focused control that was hidden or disabled hands the focus on.
  void ValidateFocus();

  std::unique_ptr<CControlUI> root_;
  std::uint64_t layout_generation_ = 0;
  WindowAttributes attributes_;
  std::map<int, FontSpec> fonts_;
  int default_font_ = -1;
  FontSpec fallback_font_;
  int scale_ = 1;
  std::map<std::string, std::unique_ptr<SkinImage>, std::less<>> images_;
  UiSize client_size_;
  bool need_update_ = true;
  std::function<void()> on_invalidate_;
  std::vector<INotifyUI*> notifiers_;
  CControlUI* hot_ = nullptr;
  CControlUI* pressed_ = nullptr;
  CControlUI* focus_ = nullptr;
  bool focus_visible_ = false;
  bool focus_ring_shown_ = true;
};

}  // namespace ui
