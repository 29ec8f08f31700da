/*
 * Draws the skin's rectangles, pictures and text on a cairo context that it borrows, and decodes
 * PNG bytes into the surfaces it later draws. The Fill, Stroke and Draw calls bracket their
 * changes with cairo_save and cairo_restore, so colour, clip and scale do not leak into the next
 * call. PushClipRounded and BeginFade instead leave their state on the context until PopClip and
 * EndFade take it off, so these pairs must nest like brackets. The static helpers use no canvas
 * state and work on the context or bytes they are given.
 */
#include "ui/gtk/cairo_canvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

#include <cstring>

namespace ui {
namespace {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};

// The read position over the caller's PNG bytes, which are viewed and not copied, so they must
// stay valid until the decode ends.
struct PngReader {
  std::string_view data;
  size_t offset = 0;
};

// Cairo asks for exact lengths, so a short remainder is an error and not a partial read: with 10
// bytes in all and 8 taken, a request for 4 fails and offset stays 8.
cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  if (reader->data.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, reader->data.data() + reader->offset, length);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::unique_ptr<SkinImage> CairoCanvas::DecodeImage(std::string_view png) {
  PngReader reader{png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  // On failure cairo returns an error surface rather than null, so the status has to be asked.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // The image takes over the surface's one reference and drops it in its destructor.
  return std::make_unique<CairoSkinImage>(surface);
}

// The channels are not premultiplied; cairo does that itself. 0x80FF0000 becomes red 1.0 with
// alpha 128/255, about 0.5.
void CairoCanvas::SetColor(cairo_t* cr, std::uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

void CairoCanvas::RoundedPath(cairo_t* cr, double x, double y, double w, double h, UiSize round) {
  // round is the full width and height of the corner ellipse, so the radii are its halves, limited
  // to half the box to keep opposite corners from overlapping. A round of 20x20 on a 100x12 box
  // gives rx 10 and ry 6.
  const double rx = std::min(round.cx / 2.0, w / 2.0);
  const double ry = std::min(round.cy / 2.0, h / 2.0);
  // A zero radius must not reach cairo_scale below, which would put the context into an error
  // state.
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Elliptic corners: a unit arc scaled to (rx, ry) in each corner.
  auto corner = [cr, rx, ry](double cx, double cy, double from, double to) {
    // The path is not part of what cairo saves: the restore undoes the scaling but keeps the arc.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, to);
    cairo_restore(cr);
  };
  constexpr double kPi = 3.14159265358979323846;
  // cairo_arc draws a line from the current point to its start. That line makes the straight edges
  // between the corners, and the new sub-path keeps the first corner from being joined to an older
  // point.
  cairo_new_sub_path(cr);
  corner(x + w - rx, y + ry, -kPi / 2, 0);
  corner(x + w - rx, y + h - ry, 0, kPi / 2);
  corner(x + rx, y + h - ry, kPi / 2, kPi);
  corner(x + rx, y + ry, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void CairoCanvas::FillRect(const UiRect& rect, std::uint32_t argb, UiSize round) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  cairo_save(cr_);
  RoundedPath(cr_, rect.left, rect.top, rect.width(), rect.height(), round);
  SetColor(cr_, argb);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::StrokeRect(const UiRect& rect, std::uint32_t argb, int width, UiSize round) {
  if (rect.width() <= 0 || rect.height() <= 0 || width <= 0) return;
  cairo_save(cr_);
  // Cairo centres a stroke on its path, so the path moves in by half the width to keep the border
  // inside rect: an edge from 0 to 10 with width 2 gives a path from 1 to 9, painted at 0 to 2 and
  // 8 to 10.
  const double half = width / 2.0;
  RoundedPath(cr_, rect.left + half, rect.top + half, rect.width() - width, rect.height() - width,
              round);
  SetColor(cr_, argb);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::DrawImage(const UiRect& rect, const SkinImage& image) {
  const int w = image.width();
  const int h = image.height();
  // An empty picture would divide by zero in the scale below.
  if (rect.width() <= 0 || rect.height() <= 0 || w <= 0 || h <= 0) return;
  cairo_save(cr_);
  // The clip is set before the scale, while units are still the canvas's own.
  cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  cairo_clip(cr_);
  cairo_translate(cr_, rect.left, rect.top);
  cairo_scale(cr_, static_cast<double>(rect.width()) / w, static_cast<double>(rect.height()) / h);
  // Every image a cairo canvas meets was decoded by DecodeImage.
  cairo_set_source_surface(cr_, static_cast<const CairoSkinImage&>(image).surface(), 0, 0);
  // The filter belongs to the source pattern, so it can be set only once the surface is the
  // source.
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

std::string CairoCanvas::ResolveFontFamily(std::string_view family) {
  // The layouts' Chinese UI face is not shipped on Linux; WenQuanYi Micro Hei
  // is named explicitly so fontconfig never settles on a face without CJK glyphs.
  if (family.empty() || family == "微软雅黑" || family == "Microsoft YaHei") {
    return "WenQuanYi Micro Hei";
  }
  return std::string(family) + ",WenQuanYi Micro Hei";
}

void CairoCanvas::DrawText(const UiRect& rect, const std::string& text, const FontSpec& spec,
                           std::uint32_t argb, TextAlign align) {
  if (text.empty() || rect.width() <= 0 || rect.height() <= 0) return;
  std::unique_ptr<PangoLayout, GObjectUnref> layout(pango_cairo_create_layout(cr_));
  PangoFontDescription* desc = pango_font_description_new();
  const std::string family = ResolveFontFamily(spec.family);
  pango_font_description_set_family(desc, family.c_str());
  // An absolute size is in device units, not points, so the screen's resolution does not scale the
  // text.
  pango_font_description_set_absolute_size(desc, spec.size * PANGO_SCALE);
  pango_font_description_set_weight(desc, spec.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout.get(), desc);
  // The layout has made its own copy of the description.
  pango_font_description_free(desc);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  // Line breaks in the text do not start new lines.
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  // Ellipsizing and alignment both work against this width, given in pango units.
  pango_layout_set_width(layout.get(), rect.width() * PANGO_SCALE);
  pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout.get(), align == TextAlign::kCenter  ? PANGO_ALIGN_CENTER
                                           : align == TextAlign::kRight ? PANGO_ALIGN_RIGHT
                                                                        : PANGO_ALIGN_LEFT);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  cairo_clip(cr_);
  SetColor(cr_, argb);
  // Centres the line vertically: a 14 high text in a 20 high box starts 3 down. A taller text
  // starts above the box and loses as much at the top as at the bottom.
  cairo_move_to(cr_, rect.left, rect.top + (rect.height() - height) / 2.0);
  pango_cairo_show_layout(cr_, layout.get());
  cairo_restore(cr_);
}

// The new clip is intersected with the one in force, and the save stays open until PopClip.
void CairoCanvas::PushClipRounded(const UiRect& rect, UiSize round) {
  cairo_save(cr_);
  RoundedPath(cr_, rect.left, rect.top, rect.width(), rect.height(), round);
  cairo_clip(cr_);
}

void CairoCanvas::PopClip() {
  cairo_restore(cr_);
}

// Drawing goes to an offscreen group from here until EndFade.
void CairoCanvas::BeginFade() {
  cairo_push_group(cr_);
}

// The group is blended as one picture, so overlapping items inside it do not show through each
// other as they would if each were drawn with alpha.
void CairoCanvas::EndFade(double alpha) {
  cairo_pop_group_to_source(cr_);
  cairo_paint_with_alpha(cr_, alpha);
}

}  // namespace ui
