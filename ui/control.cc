/*
 * Supplies the behaviour controls share: state changes, the common layout attributes, painting
 * helpers and lookup by point or name. The setters here store a value and ask the manager for a
 * repaint or a new layout; without a manager the request is dropped, so a control can be changed
 * before it joins a window. SetAttribute writes the fields directly and requests neither. Painting
 * and hit testing both work from pos_, so a layout pass has to come first.
 */
#include "ui/control.h"

#include "ui/attribute_values.h"
#include "ui/paint_manager.h"
#include "ui/painter.h"

namespace ui {

void CControlUI::SetText(const std::string& text) {
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

void CControlUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // A container skips hidden children when it places them, so a control just shown may have no
  // current rectangle; a repaint alone would not give it one.
  NeedParentUpdate();
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

bool CControlUI::IsFocused() const {
  return manager_ != nullptr && manager_->GetFocus() == this;
}

std::string CControlUI::GetAccessibleName() const {
  // GetText is virtual, so a subclass that overrides it also changes this fallback.
  return accessible_name_.empty() ? GetText() : accessible_name_;
}

void CControlUI::Invalidate() {
  if (manager_ != nullptr) manager_->Invalidate();
}

void CControlUI::NeedParentUpdate() {
  if (manager_ != nullptr) manager_->NeedUpdate();
}

// Each branch checks its value before storing it, so a false result leaves the field as it was.
bool CControlUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "name") {
    name_ = std::string(value);
  } else if (name == "text") {
    text_ = std::string(value);
  } else if (name == "accessiblename") {
    accessible_name_ = std::string(value);
  } else if (name == "width" || name == "height") {
    auto v = ParseInt(value);
    // Zero is accepted and means no fixed size, as containers apply a fixed width or height only
    // when it is above zero.
    if (!v || *v < 0) return false;
    (name == "width" ? fixed_width_ : fixed_height_) = *v;
  } else if (name == "padding" || name == "textpadding") {
    auto v = ParseRect(value);
    if (!v) return false;
    (name == "padding" ? padding_ : text_padding_) = *v;
  } else if (name == "visible" || name == "enabled") {
    auto v = ParseBool(value);
    if (!v) return false;
    (name == "visible" ? visible_ : enabled_) = *v;
  } else if (name == "bkcolor" || name == "textcolor" || name == "bordercolor") {
    auto v = ParseColor(value);
    if (!v) return false;
    (name == "bkcolor" ? bk_color_ : name == "textcolor" ? text_color_ : border_color_) = *v;
  } else if (name == "bkimage") {
    bk_image_ = std::string(value);
  } else if (name == "borderround") {
    auto v = ParseSize(value);
    if (!v) return false;
    border_round_ = *v;
  } else if (name == "bordersize") {
    auto v = ParseInt(value);
    if (!v || *v < 0) return false;
    border_size_ = *v;
  } else if (name == "font") {
    auto v = ParseInt(value);
    if (!v) return false;
    font_ = *v;
  } else if (name == "align") {
    if (value == "left") {
      align_ = TextAlign::kLeft;
    } else if (value == "center") {
      align_ = TextAlign::kCenter;
    } else if (value == "right") {
      align_ = TextAlign::kRight;
    } else {
      return false;
    }
  } else if (name == "cursor") {
    // Checked first, as otherwise a misspelt word would pass for "arrow".
    if (value != "hand" && value != "arrow") return false;
    hand_cursor_ = value == "hand";
  } else {
    return false;
  }
  return true;
}

void CControlUI::PaintBackground(Painter& painter, std::uint32_t color) {
  // A colour of 0 means no fill. The image goes on top, so the colour shows through its
  // transparent parts.
  if (color != 0) painter.FillRect(pos_, color, border_round_);
  if (!bk_image_.empty()) painter.DrawImage(pos_, bk_image_);
}

void CControlUI::PaintBorder(Painter& painter) {
  // Size and colour both start at 0, so a layout must give both to get a border.
  if (border_size_ > 0 && border_color_ != 0) {
    painter.StrokeRect(pos_, border_color_, border_size_, border_round_);
  }
}

void CControlUI::PaintText(Painter& painter, const std::string& text, std::uint32_t color) {
  if (text.empty()) return;
  // The padding moves each edge inwards: with pos_ from 10 to 110 across and text padding of 5
  // left and 8 right, the text gets 15 to 102.
  UiRect box{pos_.left + text_padding_.left, pos_.top + text_padding_.top,
             pos_.right - text_padding_.right, pos_.bottom - text_padding_.bottom};
  painter.DrawText(box, text, font_, color, align_);
}

void CControlUI::DoPaint(Painter& painter) {
  PaintBackground(painter, bk_color_);
  PaintBorder(painter);
}

CControlUI* CControlUI::FindControlAt(double x, double y) {
  return visible_ && pos_.Contains(x, y) ? this : nullptr;
}

CControlUI* CControlUI::FindControlByName(std::string_view name) {
  // Without the empty check, a search for "" would return the first unnamed control.
  return !name.empty() && name_ == name ? this : nullptr;
}

void CControlUI::ForEach(const std::function<void(CControlUI&)>& fn) {
  fn(*this);
}

}  // namespace ui
