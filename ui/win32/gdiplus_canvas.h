#pragma once

// Include after the toolkit's headers (see ui/win32/win32_api.h).
#include "ui/canvas.h"
#include "ui/win32/win32_api.h"

#include <gdiplus.h>

#include <memory>
#include <vector>

namespace ui {

// A skin picture as a GDI+ bitmap (32-bit with alpha).
class GdiplusSkinImage : public SkinImage {
 public:
  explicit GdiplusSkinImage(std::unique_ptr<Gdiplus::Bitmap> bitmap) : bitmap_(std::move(bitmap)) {}
  int width() const override { return static_cast<int>(bitmap_->GetWidth()); }
  int height() const override { return static_cast<int>(bitmap_->GetHeight()); }
  Gdiplus::Bitmap* bitmap() const { return bitmap_.get(); }

 private:
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
};

// The canvas over a GDI+ graphics (a window's back buffer or an image),
// scaled from logical to device pixels. GDI+ must be started (Win32Backend).
class GdiplusCanvas : public Canvas {
 public:
  GdiplusCanvas(Gdiplus::Graphics& graphics, int scale);
  ~GdiplusCanvas() override;

  void FillRect(const UiRect& rect, std::uint32_t argb, UiSize round) override;
  void StrokeRect(const UiRect& rect, std::uint32_t argb, int width, UiSize round) override;
  void DrawImage(const UiRect& rect, const SkinImage& image) override;
  void DrawText(const UiRect& rect, const std::string& text, const FontSpec& font,
                std::uint32_t argb, TextAlign align) override;
  void PushClipRounded(const UiRect& rect, UiSize round) override;
  void PopClip() override;
  void BeginFade() override;
  void EndFade(double alpha) override;

  // Adds the rounded rectangle (corner ellipse round) to path, as cairo's canvas draws it.
  static std::unique_ptr<SkinImage> DecodeImage(std::string_view png);
  static std::string ResolveFontFamily(std::string_view family);
  static void RoundedPath(Gdiplus::GraphicsPath& path, float x, float y, float w, float h,
                          UiSize round);

 private:
  struct Layer {
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
    std::unique_ptr<Gdiplus::Graphics> graphics;
  };
  Gdiplus::Graphics& Current();
  void Prepare(Gdiplus::Graphics& graphics) const;

  Gdiplus::Graphics& base_;
  int scale_;
  std::vector<Layer> layers_;
  std::vector<Gdiplus::GraphicsState> clips_;
};

}  // namespace ui
