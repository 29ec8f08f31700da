/*
 * Draws a button and turns mouse events into a click. The mouse handlers set the hot and pushed
 * flags and ask for a repaint; DoPaint later works out the look from those flags, the enabled
 * state and the images and colours stored by SetAttribute. A release over a pressed button goes
 * through Activate, which sends the notification.
 */
#include "ui/button.h"

#include "ui/attribute_values.h"
#include "ui/paint_manager.h"
#include "ui/painter.h"

namespace ui {

bool CButtonUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "normalimage") {
    normal_image_ = std::string(value);
  } else if (name == "hotimage") {
    hot_image_ = std::string(value);
  } else if (name == "pushedimage") {
    pushed_image_ = std::string(value);
  } else if (name == "hottextcolor" || name == "pushedtextcolor" || name == "hotbkcolor" ||
             name == "pushedbkcolor" || name == "disabledtextcolor") {
    // The five colours share one parse, so a malformed value returns before any of them changes.
    auto color = ParseColor(value);
    if (!color) return false;
    if (name == "hottextcolor") hot_text_color_ = *color;
    if (name == "pushedtextcolor") pushed_text_color_ = *color;
    if (name == "hotbkcolor") hot_bk_color_ = *color;
    if (name == "pushedbkcolor") pushed_bk_color_ = *color;
    if (name == "disabledtextcolor") disabled_text_color_ = *color;
  } else {
    return CLabelUI::SetAttribute(name, value);
  }
  return true;
}

void CButtonUI::SetEnabled(bool enabled) {
  // With pushed_ cleared, a release that arrives after disabling sends no click, and a button
  // enabled again starts in its plain look.
  if (!enabled) hot_ = pushed_ = false;
  CLabelUI::SetEnabled(enabled);
}

void CButtonUI::DoPaint(Painter& painter) {
  // Each state falls back to the plain look when the layout gives it none.
  const bool pushed = enabled_ && pushed_ && hot_;
  const bool hot = enabled_ && hot_;
  std::uint32_t bk = bk_color_;
  // Zero means not set. As pushed implies hot, a pressed button with pushed_bk_color_ 0 and a
  // hot_bk_color_ of 0xFF3366CC is filled with the hot colour; images and text colours fall back
  // the same way.
  if (pushed && pushed_bk_color_ != 0) {
    bk = pushed_bk_color_;
  } else if (hot && hot_bk_color_ != 0) {
    bk = hot_bk_color_;
  }
  const std::string* image = &normal_image_;
  if (pushed && !pushed_image_.empty()) {
    image = &pushed_image_;
  } else if (hot && !hot_image_.empty()) {
    image = &hot_image_;
  }
  std::uint32_t text_color = text_color_;
  if (!enabled_ && disabled_text_color_ != 0) {
    text_color = disabled_text_color_;
  } else if (pushed && pushed_text_color_ != 0) {
    text_color = pushed_text_color_;
  } else if (hot && hot_text_color_ != 0) {
    text_color = hot_text_color_;
  }

  // A disabled button without its own colour is drawn faded.
  const bool fade = !enabled_ && disabled_text_color_ == 0;
  if (fade) painter.BeginFade();
  PaintBackground(painter, bk);
  if (!image->empty()) painter.DrawImage(pos_, *image);
  PaintBorder(painter);
  PaintText(painter, text_, text_color);
  if (fade) painter.EndFade(0.55);
}

void CButtonUI::OnMouseEnter() {
  hot_ = true;
  Invalidate();
}

void CButtonUI::OnMouseLeave() {
  hot_ = false;
  Invalidate();
}

void CButtonUI::OnMouseDown() {
  pushed_ = true;
  Invalidate();
}

void CButtonUI::OnMouseUp(bool inside) {
  // Read before the flag is cleared, so a release without an earlier press does nothing more than
  // repaint.
  const bool was_pushed = pushed_;
  pushed_ = false;
  Invalidate();
  if (was_pushed && inside) Activate();
}

bool CButtonUI::Activate() {
  if (!enabled_ || !visible_ || manager_ == nullptr) return false;
  // The handler may run a modal loop or end the window: nothing of this after it.
  manager_->SendNotify(this, "click");
  return true;
}

}  // namespace ui
