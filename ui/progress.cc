/*
 * Keeps a value clamped to a range that layout attributes set, and paints it as a filled share of
 * the label's area between the background and the border and text.
 */
#include "ui/progress.h"

#include <algorithm>

#include "ui/attribute_values.h"
#include "ui/painter.h"

namespace ui {

bool CProgressUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "forecolor") {
    auto color = ParseColor(value);
    if (!color) return false;
    fore_color_ = *color;
    return true;
  }
  if (name == "min" || name == "max" || name == "value") {
    auto number = ParseInt(value);
    if (!number) return false;
    if (name == "min") min_ = *number;
    if (name == "max") max_ = *number;
    if (name == "value") value_ = *number;
    if (max_ < min_) return false;
    // Attribute order counts: value 150 given before max 200 is clamped to 100 and stays there.
    value_ = std::clamp(value_, min_, max_);
    return true;
  }
  return CLabelUI::SetAttribute(name, value);
}

void CProgressUI::SetValue(int value) {
  value = std::clamp(value, min_, max_);
  // Compared after clamping, so 120 on a full 0-100 bar asks for no redraw.
  if (value == value_) return;
  value_ = value;
  Invalidate();
}

void CProgressUI::DoPaint(Painter& painter) {
  PaintBackground(painter, bk_color_);
  if (max_ > min_ && value_ > min_) {
    UiRect bar = pos_;
    const long long span = max_ - min_;
    // Width 200 with value 25 of 0-100 gives 200 * 25 / 100 = 50 pixels; fractions are dropped.
    bar.right = pos_.left + static_cast<int>(pos_.width() * (value_ - min_) / span);
    // The bar keeps the rounded ends of the track it lies in.
    painter.PushClipRounded(pos_, border_round_);
    painter.FillRect(bar, fore_color_, border_round_);
    painter.PopClip();
  }
  PaintBorder(painter);
  PaintText(painter, text_, text_color_);
}

}  // namespace ui
