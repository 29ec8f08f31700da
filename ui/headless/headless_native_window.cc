/*
 * Stores what the layer sets in plain fields and passes simulated input straight to the host,
 * which does the real work. Rendering runs the other way: a cairo image is prepared here, and the
 * host paints into it through a CairoCanvas. Nothing is painted until Render or SavePng is called.
 */
#include "ui/headless/headless_native_window.h"

#include "ui/embedded_resources.h"
#include "ui/gtk/cairo_canvas.h"

namespace ui {

HeadlessNativeWindow::HeadlessNativeWindow(NativeWindowHost& host, const NativeWindowSpec& spec,
                                           UiRect work_area, int scale)
    : host_(host),
      title_(spec.title),
      work_area_(work_area),
      x_(spec.x),
      y_(spec.y),
      size_(spec.size),
      scale_(scale) {}

// Only the stored size changes; the host is not notified.
void HeadlessNativeWindow::SetFixedSize(UiSize size) {
  size_ = size;
}

void HeadlessNativeWindow::SetShape(UiSize round_corner, bool layered) {
  round_corner_ = round_corner;
  layered_ = layered;
}

void HeadlessNativeWindow::Move(int x, int y) {
  x_ = x;
  y_ = y;
}

UiRect HeadlessNativeWindow::GetFrame() const {
  // Right and bottom are position plus size: 300 by 200 at (100, 50) gives {100, 50, 400, 250}.
  return UiRect{x_, y_, x_ + size_.cx, y_ + size_.cy};
}

void HeadlessNativeWindow::Show(bool show, bool activate) {
  shown_ = show;
  // Showing without activation leaves a minimized window minimized, and so does hiding.
  if (show && activate) minimized_ = false;
}

void HeadlessNativeWindow::SetModalFor(NativeWindow* owner, bool modal) {
  (void)owner;
  modal_ = modal;
}

std::unique_ptr<EditPeer> HeadlessNativeWindow::CreateEditPeer(const EditStyle& style) {
  (void)style;
  return nullptr;  // the edit control keeps and draws its text itself
}

bool HeadlessNativeWindow::Click(double x, double y) {
  // The move comes first so that the host sees the pointer over the target before the press, as
  // with a real mouse.
  host_.OnNativeMouseMove(x, y);
  const bool taken = host_.OnNativeMouseDown(x, y);
  // The host may be gone after the release (a click can close its window).
  host_.OnNativeMouseUp(x, y);
  return taken;
}

bool HeadlessNativeWindow::Key(WPARAM virtual_key, bool shift) {
  return host_.OnNativeKey(virtual_key, shift);
}

void HeadlessNativeWindow::SetIcon(int resource_id) {
  icon_ = std::string(FindEmbeddedResource(resource_id));
}

void HeadlessNativeWindow::RequestClose() {
  host_.OnNativeCloseRequest();
}

cairo_surface_t* HeadlessNativeWindow::Render(int scale) const {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size_.cx * scale, size_.cy * scale);
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t* cr = cairo_create(surface);
  // The clip stays set for the fill and the host's painting, so the corners outside it remain
  // transparent.
  if (round_corner_.cx > 0 && round_corner_.cy > 0) {
    CairoCanvas::RoundedPath(cr, 0, 0, size_.cx, size_.cy, round_corner_);
    cairo_clip(cr);
  }
  // A layered window keeps the transparent start, so its own alpha shows in the image.
  if (!layered_) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  CairoCanvas canvas(cr);
  host_.OnNativePaint(canvas);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

bool HeadlessNativeWindow::SavePng(const std::string& path, int scale) const {
  cairo_surface_t* surface = Render(scale);
  // Cairo reports a failed surface through its status, so that case also ends here as false.
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace ui
