#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/canvas.h"
#include "ui/ui_types.h"

namespace ui {

class CPaintManagerUI;

// What controls draw with: the window's canvas, with the layout's image
// names and font ids resolved through the window's paint manager.
class Painter {
 public:
  Painter(Canvas& canvas, CPaintManagerUI& manager) : canvas_(canvas), manager_(manager) {}

  void FillRect(const UiRect& rect, std::uint32_t argb, UiSize round = {}) {
    canvas_.FillRect(rect, argb, round);
  }
  void StrokeRect(const UiRect& rect, std::uint32_t argb, int width, UiSize round = {}) {
    canvas_.StrokeRect(rect, argb, width, round);
  }
  // The skin image stretched over rect; nothing when the image is missing.
  void DrawImage(const UiRect& rect, std::string_view image_name);
  // One line, vertically centred, cut with an ellipsis when too long.
  void DrawText(const UiRect& rect, const std::string& text, int font, std::uint32_t argb,
                TextAlign align);

  void PushClipRounded(const UiRect& rect, UiSize round) { canvas_.PushClipRounded(rect, round); }
  void PopClip() { canvas_.PopClip(); }
  void BeginFade() { canvas_.BeginFade(); }
  void EndFade(double alpha) { canvas_.EndFade(alpha); }

 private:
  Canvas& canvas_;
  CPaintManagerUI& manager_;
};

}  // namespace ui
