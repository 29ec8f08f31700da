#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ui/ui_types.h"

namespace ui {

class CPaintManagerUI;
class Painter;

// The base of every control: name, text, visibility, enabled state, the box
// model of the layouts (fixed size or flex, outer padding) and the common
// looks (background colour and image, border, text font/colour/alignment).
// A control with neither fixed width nor height takes the space its
// container leaves ("flex").
class CControlUI {
 public:
  CControlUI() = default;
  virtual ~CControlUI() = default;
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual std::string_view GetClass() const { return "Control"; }

  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  virtual std::string GetText() const { return text_; }
  virtual void SetText(const std::string& text);

  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);

  // Layout data.
  int GetFixedWidth() const { return fixed_width_; }
  int GetFixedHeight() const { return fixed_height_; }
  void SetFixedWidth(int width) { fixed_width_ = width; }
  void SetFixedHeight(int height) { fixed_height_ = height; }
  const UiRect& GetPadding() const { return padding_; }
  void SetPadding(const UiRect& padding) { padding_ = padding; }

  // The rectangle in window coordinates given by the last layout.
  const UiRect& GetPos() const { return pos_; }
  virtual void SetPos(const UiRect& pos) { pos_ = pos; }

  // Applies one layout attribute; false when the name is unknown to this
  // control or the value malformed.
  virtual bool SetAttribute(std::string_view name, std::string_view value);

  virtual void DoPaint(Painter& painter);

  // Whether the control takes mouse presses itself (so they do not drag the window).
  virtual bool IsMouseTarget() const { return false; }
  bool WantsHandCursor() const { return hand_cursor_; }

  // Keyboard focus: whether the control can take it now (Tab stops on it).
  virtual bool IsFocusable() const { return false; }
  bool IsFocused() const;
  // What a click does, for the keyboard and assistive technology; false when
  // the control has no such action or cannot take it now.
  virtual bool Activate() { return false; }
  // Called by the paint manager when the control gains or loses the focus.
  virtual void OnFocusChanged(bool focused) { (void)focused; }
  // The name assistive technology reads: the layout's "accessiblename", else the text.
  virtual std::string GetAccessibleName() const;

  // The visible control deepest in the tree at the point, or null.
  virtual CControlUI* FindControlAt(double x, double y);
  // This control or a descendant with the name, or null.
  virtual CControlUI* FindControlByName(std::string_view name);
  // Calls fn on this control and every descendant, parents first.
  virtual void ForEach(const std::function<void(CControlUI&)>& fn);

  // Mouse events routed by the paint manager to the control under the pointer.
  virtual void OnMouseEnter() {}
  virtual void OnMouseLeave() {}
  virtual void OnMouseDown() {}
  virtual void OnMouseUp(bool inside) { (void)inside; }

  virtual void SetManager(CPaintManagerUI* manager) { manager_ = manager; }
  CPaintManagerUI* GetManager() const { return manager_; }

  std::uint32_t GetBkColor() const { return bk_color_; }
  std::uint32_t GetTextColor() const { return text_color_; }
  const std::string& GetBkImage() const { return bk_image_; }
  int GetFont() const { return font_; }
  TextAlign GetTextAlign() const { return align_; }
  UiSize GetBorderRound() const { return border_round_; }

 protected:
  // Asks the window to repaint (appearance changed) or lay out again (size or visibility).
  void Invalidate();
  void NeedParentUpdate();
  void PaintBackground(Painter& painter, std::uint32_t color);
  void PaintBorder(Painter& painter);
  void PaintText(Painter& painter, const std::string& text, std::uint32_t color);

  CPaintManagerUI* manager_ = nullptr;
  std::string name_;
  std::string text_;
  std::string accessible_name_;
  bool visible_ = true;
  bool enabled_ = true;
  int fixed_width_ = 0;
  int fixed_height_ = 0;
  UiRect padding_;
  UiRect pos_;
  UiRect text_padding_;
  UiSize border_round_;
  int border_size_ = 0;
  std::uint32_t border_color_ = 0;
  std::uint32_t bk_color_ = 0;
  std::string bk_image_;
  std::uint32_t text_color_ = 0xFF000000u;
  int font_ = -1;  // the default font
  TextAlign align_ = TextAlign::kLeft;
  bool hand_cursor_ = false;
};

}  // namespace ui
