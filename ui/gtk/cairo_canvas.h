#pragma once

#include <cairo.h>

#include "ui/canvas.h"

namespace ui {

// A skin picture as a cairo image surface (premultiplied ARGB).
class CairoSkinImage : public SkinImage {
 public:
  explicit CairoSkinImage(cairo_surface_t* surface) : surface_(surface) {}
  ~CairoSkinImage() override { cairo_surface_destroy(surface_); }
  CairoSkinImage(const CairoSkinImage&) = delete;
  CairoSkinImage& operator=(const CairoSkinImage&) = delete;

  int width() const override { return cairo_image_surface_get_width(surface_); }
  int height() const override { return cairo_image_surface_get_height(surface_); }
  cairo_surface_t* surface() const { return surface_; }

 private:
  cairo_surface_t* surface_;
};

// The canvas over a cairo context (a GTK window's or an image's); text goes
// through pango.
class CairoCanvas : public Canvas {
 public:
  explicit CairoCanvas(cairo_t* cr) : cr_(cr) {}

  void FillRect(const UiRect& rect, std::uint32_t argb, UiSize round) override;
  void StrokeRect(const UiRect& rect, std::uint32_t argb, int width, UiSize round) override;
  void DrawImage(const UiRect& rect, const SkinImage& image) override;
  void DrawText(const UiRect& rect, const std::string& text, const FontSpec& font,
                std::uint32_t argb, TextAlign align) override;
  void PushClipRounded(const UiRect& rect, UiSize round) override;
  void PopClip() override;
  void BeginFade() override;
  void EndFade(double alpha) override;

  // Adds a rounded-rectangle path (corner ellipse round) to cr.
  // The back ends that draw with cairo decode and resolve through these.
  static std::unique_ptr<SkinImage> DecodeImage(std::string_view png);
  static std::string ResolveFontFamily(std::string_view family);
  static void RoundedPath(cairo_t* cr, double x, double y, double w, double h, UiSize round);
  static void SetColor(cairo_t* cr, std::uint32_t argb);

 private:
  cairo_t* cr_;
};

}  // namespace ui
