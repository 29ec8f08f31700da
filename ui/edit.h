#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/label.h"

namespace ui {

// The native input box that a window places over an edit control's rectangle
// (input methods and the clipboard come from it). Owned by the edit control.
class EditPeer {
 public:
  virtual ~EditPeer() = default;
  virtual std::string GetText() const = 0;
  virtual void SetText(const std::string& text) = 0;
  virtual void SetRect(const UiRect& rect) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  // Takes the keyboard focus, or gives it up to the window's drawn controls.
  virtual void SetFocus(bool focus) = 0;
  // Called when the box took the focus itself (the user clicked into it).
  virtual void SetFocusHandler(std::function<void()> on_focus) = 0;
  // The name assistive technology reads for the box.
  virtual void SetAccessibleName(const std::string& name) = 0;
};

// Looks of the edit control as its peer needs them.
struct EditStyle {
  std::uint32_t bk_color = 0;
  std::uint32_t text_color = 0;
  UiRect text_padding;
  std::string font_family;
  int font_size = 12;
};

// A one-line text field. Without a peer (headless) it draws its text itself.
class CEditUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "Edit"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  std::string GetText() const override;
  void SetText(const std::string& text) override;
  void SetVisible(bool visible) override;
  void SetEnabled(bool enabled) override;
  void SetPos(const UiRect& pos) override;
  void DoPaint(Painter& painter) override;
  bool IsMouseTarget() const override { return true; }
  bool IsFocusable() const override { return enabled_; }
  // The peer (when there is one) follows the keyboard focus.
  void OnFocusChanged(bool focused) override;
  // The text is the field's value, never its name: only "accessiblename" names it.
  std::string GetAccessibleName() const override { return accessible_name_; }

  // Hands the text over to a native peer; from then on the peer holds it.
  void AttachPeer(std::unique_ptr<EditPeer> peer);
  EditPeer* GetPeer() const { return peer_.get(); }
  // Visible as far as the whole chain of containers above it is.
  void SetEffectiveVisible(bool visible);

  EditStyle GetStyle(const std::string& font_family, int font_size) const;

 private:
  std::unique_ptr<EditPeer> peer_;
  std::uint32_t native_bk_color_ = 0;
  std::uint32_t native_text_color_ = 0;
};

}  // namespace ui
