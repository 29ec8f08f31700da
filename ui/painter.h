#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/control.h"
#include "ui/ui_types.h"

namespace ui {

class CPaintManagerUI;

// Drawing primitives for controls, in window coordinates (logical pixels;
// the cairo context carries any device scale).
class Painter {
 public:
  Painter(cairo_t* cr, CPaintManagerUI& manager) : cr_(cr), manager_(manager) {}

  // round is the corner ellipse (width, height), as layouts give it.
  void FillRect(const UiRect& rect, std::uint32_t argb, UiSize round = {});
  void StrokeRect(const UiRect& rect, std::uint32_t argb, int width, UiSize round = {});
  // The skin image stretched over rect; nothing when the image is missing.
  void DrawImage(const UiRect& rect, std::string_view image_name);
  // One line, vertically centred, cut with an ellipsis when too long.
  void DrawText(const UiRect& rect, const std::string& text, int font, std::uint32_t argb,
                TextAlign align);

  void PushClipRounded(const UiRect& rect, UiSize round);
  void PopClip();
  // Everything drawn between the two is composited at the given opacity.
  void BeginFade();
  void EndFade(double alpha);

  // Adds a rounded-rectangle path (corner ellipse round) to cr.
  static void RoundedPath(cairo_t* cr, double x, double y, double w, double h, UiSize round);
  static void SetColor(cairo_t* cr, std::uint32_t argb);
  // The installed family that stands in for a family the layouts name.
  static std::string ResolveFontFamily(std::string_view family);

 private:
  cairo_t* cr_;
  CPaintManagerUI& manager_;
};

}  // namespace ui
