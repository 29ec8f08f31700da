/*
 * Draws the toolkit's canvas operations with GDI+ and decodes PNG skin images into bitmaps for it.
 * The drawing methods go through Current(), so between BeginFade and EndFade they land on an
 * off-screen layer, which EndFade blends onto whatever lies under it. Prepare gives the base
 * surface and the layers the same scale, so callers keep to unscaled coordinates. Clips and fades
 * are separate stacks: a clip pushed inside a fade must be popped before that fade ends, because
 * its saved state belongs to the layer's Graphics.
 */
#include "ui/win32/gdiplus_canvas.h"

#include <objidl.h>
#include <shlwapi.h>

#include <algorithm>
#include <map>

#include "platform/wide_text.h"
#include "platform/win/com_ptr.h"

namespace ui {
namespace {

Gdiplus::Color ColorOf(std::uint32_t argb) {
  return Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb));
}

bool FamilyInstalled(const std::wstring& name) {
  Gdiplus::FontFamily family(name.c_str());
  return family.IsAvailable() != FALSE;
}

}  // namespace

std::unique_ptr<SkinImage> GdiplusCanvas::DecodeImage(std::string_view png) {
  // A PNG's signature first: GDI+ would also take BMP, GIF or JPEG bytes.
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  // The explicit length of 8 leaves out the array's terminating null, which is not part of the
  // signature.
  if (png.size() < 8 || png.substr(0, 8) != std::string_view(kSignature, 8)) return nullptr;
  const auto stream = platform::ComPtr<IStream>::Adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(png.data()), static_cast<UINT>(png.size())));
  if (!stream) return nullptr;
  // GDI+ may go on reading the stream for as long as this bitmap lives. The stream is declared
  // first and so is released last.
  std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream.get()));
  if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok) return nullptr;
  // A copy in premultiplied ARGB: drawn fastest, and free of the stream.
  const int w = static_cast<int>(decoded->GetWidth());
  const int h = static_cast<int>(decoded->GetHeight());
  if (w <= 0 || h <= 0) return nullptr;
  auto bitmap = std::make_unique<Gdiplus::Bitmap>(w, h, PixelFormat32bppPARGB);
  {
    Gdiplus::Graphics graphics(bitmap.get());
    // Copies the pixels with their alpha instead of blending them into the new bitmap.
    graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    // Giving w and h keeps the copy at one pixel per pixel; without them GDI+ would scale by the
    // resolution stored in the PNG.
    if (graphics.DrawImage(decoded.get(), 0, 0, w, h) != Gdiplus::Ok) return nullptr;
  }
  return std::make_unique<GdiplusSkinImage>(std::move(bitmap));
}

std::string GdiplusCanvas::ResolveFontFamily(std::string_view family) {
  // The layouts name the Chinese UI face; under Wine, or on a system without
  // it, the first installed face with CJK glyphs stands in for it.
  static std::map<std::string, std::string, std::less<>> resolved;
  // Probing for installed fonts is done once per requested name, since DrawText comes through here
  // for each text it draws.
  auto known = resolved.find(family);
  if (known != resolved.end()) return known->second;
  static const wchar_t* const kStandIns[] = {L"Microsoft YaHei",
                                             L"Microsoft YaHei UI",
                                             L"WenQuanYi Micro Hei",
                                             L"Noto Sans CJK SC",
                                             L"SimSun",
                                             L"Segoe UI",
                                             L"Tahoma"};
  std::string result;
  if (!family.empty() && FamilyInstalled(platform::Utf8ToWide(family))) result = family;
  // The order is the order of preference. An installed requested family has already filled result,
  // so the loop then ends at once.
  for (const wchar_t* stand_in : kStandIns) {
    if (!result.empty()) break;
    if (FamilyInstalled(stand_in)) result = platform::WideToUtf8(stand_in);
  }
  if (result.empty()) result = family.empty() ? "Tahoma" : std::string(family);
  // Fallbacks are remembered too, so a font installed while the program runs is not picked up for
  // a name already asked for.
  resolved.emplace(std::string(family), result);
  return result;
}

// The canvas keeps a reference, so the caller's Graphics must outlive it. Prepare also replaces
// any transform the caller had set there.
GdiplusCanvas::GdiplusCanvas(Gdiplus::Graphics& graphics, int scale)
    : base_(graphics), scale_(std::max(1, scale)) {
  Prepare(base_);
}

GdiplusCanvas::~GdiplusCanvas() = default;

// Used for the base surface and again for each fade layer; a setting made on only one of them
// would make faded content look different.
void GdiplusCanvas::Prepare(Gdiplus::Graphics& graphics) const {
  graphics.ResetTransform();
  graphics.ScaleTransform(static_cast<Gdiplus::REAL>(scale_), static_cast<Gdiplus::REAL>(scale_));
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  // Integer coordinates fall on pixel edges, as in cairo.
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  // Grey-scale smoothing: right on any background, including a fade's layer.
  graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
}

// The innermost open fade layer, or the base surface when no fade is open.
Gdiplus::Graphics& GdiplusCanvas::Current() {
  return layers_.empty() ? base_ : *layers_.back().graphics;
}

// Appends one closed outline to the path, so a caller can put several into it, as StrokeRect does.
void GdiplusCanvas::RoundedPath(Gdiplus::GraphicsPath& path, float x, float y, float w, float h,
                                UiSize round) {
  // The corner size is the full ellipse, so its half is the radius, capped at half the side: a
  // corner height of 20 on a rect 12 high gives 6, not 10.
  const float rx = std::min(round.cx / 2.0f, w / 2.0f);
  const float ry = std::min(round.cy / 2.0f, h / 2.0f);
  if (rx <= 0 || ry <= 0) {
    path.AddRectangle(Gdiplus::RectF(x, y, w, h));
    return;
  }
  path.StartFigure();
  // Clockwise from the top right corner; GDI+ joins consecutive arcs with the straight edges.
  path.AddArc(x + w - 2 * rx, y, 2 * rx, 2 * ry, 270, 90);
  path.AddArc(x + w - 2 * rx, y + h - 2 * ry, 2 * rx, 2 * ry, 0, 90);
  path.AddArc(x, y + h - 2 * ry, 2 * rx, 2 * ry, 90, 90);
  path.AddArc(x, y, 2 * rx, 2 * ry, 180, 90);
  path.CloseFigure();
}

void GdiplusCanvas::FillRect(const UiRect& rect, std::uint32_t argb, UiSize round) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  Gdiplus::SolidBrush brush(ColorOf(argb));
  if (round.cx <= 0 || round.cy <= 0) {
    Current().FillRectangle(
        &brush,
        Gdiplus::RectF(static_cast<float>(rect.left), static_cast<float>(rect.top),
                       static_cast<float>(rect.width()), static_cast<float>(rect.height())));
    return;
  }
  Gdiplus::GraphicsPath path;
  RoundedPath(path, static_cast<float>(rect.left), static_cast<float>(rect.top),
              static_cast<float>(rect.width()), static_cast<float>(rect.height()), round);
  Current().FillPath(&brush, &path);
}

void GdiplusCanvas::StrokeRect(const UiRect& rect, std::uint32_t argb, int width, UiSize round) {
  if (rect.width() <= 0 || rect.height() <= 0 || width <= 0) return;
  // A filled ring, not a pen: fills cover the same pixels whatever the pixel
  // offset mode, where a pen's line lands differently between GDI+ versions.
  const float w = static_cast<float>(width);
  // With the alternate mode the area inside both outlines counts as outside, which leaves the hole
  // of the ring.
  Gdiplus::GraphicsPath ring(Gdiplus::FillModeAlternate);
  RoundedPath(ring, static_cast<float>(rect.left), static_cast<float>(rect.top),
              static_cast<float>(rect.width()), static_cast<float>(rect.height()), round);
  // The stroke takes its width off the radius, hence twice that off the ellipse: corner 10 with a
  // stroke of 1 leaves 8, radius 5 becoming 4.
  const UiSize inner_round{std::max(0, round.cx - 2 * width), std::max(0, round.cy - 2 * width)};
  // When the two sides of the stroke meet there is no hole: a rect 4 high with a stroke of 2 is
  // filled solid.
  if (rect.width() > 2 * width && rect.height() > 2 * width) {
    RoundedPath(ring, rect.left + w, rect.top + w, rect.width() - 2 * w, rect.height() - 2 * w,
                inner_round);
  }
  Gdiplus::SolidBrush brush(ColorOf(argb));
  Current().FillPath(&brush, &ring);
}

void GdiplusCanvas::DrawImage(const UiRect& rect, const SkinImage& image) {
  const int w = image.width();
  const int h = image.height();
  if (rect.width() <= 0 || rect.height() <= 0 || w <= 0 || h <= 0) return;
  // Every image a GDI+ canvas meets was decoded by DecodeImage.
  Gdiplus::Bitmap* bitmap = static_cast<const GdiplusSkinImage&>(image).bitmap();
  // Mirrored edges keep the stretched border from blending with nothing.
  Gdiplus::ImageAttributes attributes;
  attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
  Current().DrawImage(
      bitmap,
      Gdiplus::RectF(static_cast<float>(rect.left), static_cast<float>(rect.top),
                     static_cast<float>(rect.width()), static_cast<float>(rect.height())),
      0, 0, static_cast<float>(w), static_cast<float>(h), Gdiplus::UnitPixel, &attributes);
}

void GdiplusCanvas::DrawText(const UiRect& rect, const std::string& text, const FontSpec& font,
                             std::uint32_t argb, TextAlign align) {
  if (text.empty() || rect.width() <= 0 || rect.height() <= 0) return;
  const std::wstring family_name = platform::Utf8ToWide(ResolveFontFamily(font.family));
  Gdiplus::FontFamily family(family_name.c_str());
  // Even the resolved family can be unavailable, as ResolveFontFamily may hand back the requested
  // name when nothing matched. The pixel unit makes the size follow the canvas scale, not the
  // screen's DPI.
  Gdiplus::Font face(family.IsAvailable() ? &family : Gdiplus::FontFamily::GenericSansSerif(),
                     static_cast<Gdiplus::REAL>(font.size),
                     font.bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular,
                     Gdiplus::UnitPixel);
  Gdiplus::StringFormat format;
  format.SetAlignment(align == TextAlign::kCenter  ? Gdiplus::StringAlignmentCenter
                      : align == TextAlign::kRight ? Gdiplus::StringAlignmentFar
                                                   : Gdiplus::StringAlignmentNear);
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
  format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
  Gdiplus::SolidBrush brush(ColorOf(argb));
  const std::wstring wide = platform::Utf8ToWide(text);
  Current().DrawString(
      wide.c_str(), static_cast<INT>(wide.size()), &face,
      Gdiplus::RectF(static_cast<float>(rect.left), static_cast<float>(rect.top),
                     static_cast<float>(rect.width()), static_cast<float>(rect.height())),
      &format, &brush);
}

void GdiplusCanvas::PushClipRounded(const UiRect& rect, UiSize round) {
  Gdiplus::Graphics& graphics = Current();
  // Saved before the clip changes, so PopClip can bring the previous one back; this state also
  // covers the transform and drawing modes.
  clips_.push_back(graphics.Save());
  Gdiplus::GraphicsPath path;
  RoundedPath(path, static_cast<float>(rect.left), static_cast<float>(rect.top),
              static_cast<float>(rect.width()), static_cast<float>(rect.height()), round);
  // Intersecting means a nested clip can only narrow the outer one.
  graphics.SetClip(&path, Gdiplus::CombineModeIntersect);
}

void GdiplusCanvas::PopClip() {
  if (clips_.empty()) return;
  Current().Restore(clips_.back());
  clips_.pop_back();
}

void GdiplusCanvas::BeginFade() {
  // A transparent layer of the whole surface, with the same scale and clip.
  Gdiplus::Graphics& under = Current();
  Gdiplus::Rect bounds;
  // The bounds come back in unscaled coordinates, since the transform of the surface applies to
  // them.
  under.GetVisibleClipBounds(&bounds);
  Layer layer;
  // Measured from the origin, not from the clip's left edge, so the layer can later be drawn back
  // at (0, 0). A clip from 10 to 110 at scale 2 gives 110 * 2 + 1 = 221 pixels, one of them spare.
  const INT width = (bounds.X + bounds.Width) * scale_ + 1;
  const INT height = (bounds.Y + bounds.Height) * scale_ + 1;
  layer.bitmap = std::make_unique<Gdiplus::Bitmap>(std::max(1, width), std::max(1, height),
                                                   PixelFormat32bppPARGB);
  layer.graphics = std::make_unique<Gdiplus::Graphics>(layer.bitmap.get());
  Prepare(*layer.graphics);
  Gdiplus::Region clip;
  under.GetClip(&clip);
  layer.graphics->SetClip(&clip);
  // From here on Current() returns this layer until the matching EndFade.
  layers_.push_back(std::move(layer));
}

void GdiplusCanvas::EndFade(double alpha) {
  if (layers_.empty()) return;
  Layer layer = std::move(layers_.back());
  // Popped before Current() is asked below, so the target is the surface under the layer and not
  // the layer itself.
  layers_.pop_back();
  // Ends drawing on the bitmap before it is used as a source.
  layer.graphics.reset();
  // Only alpha is scaled: at 0.25 a pixel with alpha 200 is drawn with 50, its colour unchanged.
  Gdiplus::ColorMatrix matrix = {{{1, 0, 0, 0, 0},
                                  {0, 1, 0, 0, 0},
                                  {0, 0, 1, 0, 0},
                                  {0, 0, 0, static_cast<Gdiplus::REAL>(alpha), 0},
                                  {0, 0, 0, 0, 1}}};
  Gdiplus::ImageAttributes attributes;
  attributes.SetColorMatrix(&matrix);
  Gdiplus::Graphics& under = Current();
  // The changes below serve this one copy; restoring brings back the scale and modes that later
  // drawing relies on.
  const Gdiplus::GraphicsState state = under.Save();
  // The layer is in device pixels already: drawn one to one.
  under.ResetTransform();
  under.SetPixelOffsetMode(Gdiplus::PixelOffsetModeNone);
  under.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
  const INT w = static_cast<INT>(layer.bitmap->GetWidth());
  const INT h = static_cast<INT>(layer.bitmap->GetHeight());
  under.DrawImage(layer.bitmap.get(), Gdiplus::Rect(0, 0, w, h), 0, 0, w, h, Gdiplus::UnitPixel,
                  &attributes);
  under.Restore(state);
}

}  // namespace ui
