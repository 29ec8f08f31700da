/*
 * Paints the background first, then the border, then the text.
 */
#include "ui/label.h"

namespace ui {

void CLabelUI::DoPaint(Painter& painter) {
  PaintBackground(painter, bk_color_);
  PaintBorder(painter);
  PaintText(painter, text_, text_color_);
}

}  // namespace ui
