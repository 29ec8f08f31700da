#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/ui_types.h"

namespace ui {

struct FontSpec {
  std::string family = "微软雅黑";
  int size = 12;  // pixel height at 96 DPI
  bool bold = false;
};

// A decoded skin picture in the form the platform's canvas draws.
class SkinImage {
 public:
  virtual ~SkinImage() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

// Decodes PNG bytes (alpha kept) through the toolkit's back end; null when
// they are not a readable PNG or no back end is set.
std::unique_ptr<SkinImage> DecodeSkinImage(std::string_view png);

// The installed family that stands in for a family the layouts name, as the
// toolkit's back end resolves it (the name itself when none is set).
std::string ResolveFontFamily(std::string_view family);

// What a window paints on: cairo on Linux, GDI+ on Windows. Coordinates are
// logical pixels; the canvas carries the device scale.
class Canvas {
 public:
  virtual ~Canvas() = default;

  // round is the corner ellipse (width, height), as layouts give it.
  virtual void FillRect(const UiRect& rect, std::uint32_t argb, UiSize round) = 0;
  virtual void StrokeRect(const UiRect& rect, std::uint32_t argb, int width, UiSize round) = 0;
  // The image stretched over rect.
  virtual void DrawImage(const UiRect& rect, const SkinImage& image) = 0;
  // One line, vertically centred, cut with an ellipsis when too long.
  virtual void DrawText(const UiRect& rect, const std::string& text, const FontSpec& font,
                        std::uint32_t argb, TextAlign align) = 0;
  virtual void PushClipRounded(const UiRect& rect, UiSize round) = 0;
  virtual void PopClip() = 0;
  // Everything drawn between the two is composited at the given opacity.
  virtual void BeginFade() = 0;
  virtual void EndFade(double alpha) = 0;
};

}  // namespace ui
