/*
 * Resolves image names and font ids through the window's paint manager before handing the drawing
 * to the canvas; an empty rect or text stops before any look-up.
 */
#include "ui/painter.h"

#include "ui/paint_manager.h"

namespace ui {

void Painter::DrawImage(const UiRect& rect, std::string_view image_name) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  const SkinImage* image = manager_.GetImage(image_name);
  if (image != nullptr) canvas_.DrawImage(rect, *image);
}

void Painter::DrawText(const UiRect& rect, const std::string& text, int font, std::uint32_t argb,
                       TextAlign align) {
  if (text.empty() || rect.width() <= 0 || rect.height() <= 0) return;
  canvas_.DrawText(rect, text, manager_.GetFontSpec(font), argb, align);
}

}  // namespace ui
