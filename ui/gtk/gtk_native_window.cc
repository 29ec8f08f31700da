/*
 * Carries one undecorated, fixed-size toplevel whose content is painted by its host. Inside the
 * window sits a GtkFixed with a canvas at the origin, and native edit boxes are added to the same
 * GtkFixed. GTK signals arrive in the static handlers, which get the object back from the data
 * pointer and pass painting, mouse, keys, close requests and scale changes to the host. Invalidate
 * and focus changes also schedule a sync of the accessible tree. Size, corner rounding and
 * layering are kept as state, because ApplyShape and OnDraw both work from them. Host callbacks
 * can destroy the object, so handlers must take care with what they touch afterwards.
 */
#include "ui/gtk/gtk_native_window.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/embedded_resources.h"
#include "ui/gtk/cairo_canvas.h"
#include "ui/gtk/gtk_edit_peer.h"

namespace ui {

GtkNativeWindow::GtkNativeWindow(NativeWindowHost& host, GtkWindow* owner,
                                 const NativeWindowSpec& spec)
    : host_(host),
      tree_(std::make_unique<GtkAccessibleTree>(host)),
      window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      fixed_(gtk_fixed_new()),
      area_(tree_->CreateCanvas()),
      size_(spec.size),
      last_x_(spec.x),
      last_y_(spec.y) {
  // Holds a reference of our own, so window_ remains a valid pointer through gtk_widget_destroy
  // until the destructor releases it.
  g_object_ref_sink(window_);
  gtk_widget_set_name(window_, spec.class_name.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), spec.class_name.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  if (owner != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(window_), owner);
    // A window with an owner is its dialog, for the window manager and for
    // screen readers (which read a dialog's texts when it appears).
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    atk_object_set_role(gtk_widget_get_accessible(window_), ATK_ROLE_DIALOG);
  }
  gtk_container_add(GTK_CONTAINER(window_), fixed_);
  // The canvas goes in before any edit box, which places the boxes added later above it.
  gtk_fixed_put(GTK_FIXED(fixed_), area_, 0, 0);
  gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                   GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  // The window itself can take the focus, as the drawn controls are not GTK widgets that could
  // hold it.
  gtk_widget_set_can_focus(window_, TRUE);
  gtk_widget_show(fixed_);
  gtk_widget_show(area_);
  SetFixedSize(size_);
  gtk_window_move(GTK_WINDOW(window_), spec.x, spec.y);

  // Connected last, so that the setup calls above do not reach the handlers while the object is
  // still being built.
  g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(OnButtonPress), this);
  g_signal_connect(area_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(area_, "leave-notify-event", G_CALLBACK(OnLeave), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(OnScaleChanged), this);
  g_signal_connect(window_, "notify::has-toplevel-focus", G_CALLBACK(OnFocusChanged), this);
  g_signal_connect(window_, "realize", G_CALLBACK(OnRealize), this);
}

GtkNativeWindow::~GtkNativeWindow() {
  // Clients may keep the controls' objects: from here on they reach no control.
  tree_->Detach();
  // Destroying the window hides it and changes its properties; with the handlers still connected,
  // those signals would call into an object that is going away.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(area_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void GtkNativeWindow::SetTitle(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

// Pins the size in several ways: the canvas requests it, the window is not resizable, and minimum
// and maximum are equal. size_ must be set first, since ApplyShape at the end cuts the corners
// from it.
void GtkNativeWindow::SetFixedSize(UiSize size) {
  size_ = size;
  gtk_widget_set_size_request(area_, size.cx, size.cy);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  GdkGeometry hints{};
  hints.min_width = hints.max_width = size.cx;
  hints.min_height = hints.max_height = size.cy;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(GTK_WINDOW(window_), size.cx, size.cy);
  ApplyShape();
}

void GtkNativeWindow::SetShape(UiSize round_corner, bool layered) {
  round_corner_ = round_corner;
  layered_ = layered;
  GdkScreen* screen = gtk_widget_get_screen(window_);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  // A visual can only be chosen before the widget is realized. A later call therefore still
  // updates the corners and the layered flag, but leaves the visual as it was.
  if (layered && rgba != nullptr && !gtk_widget_get_realized(window_)) {
    gtk_widget_set_visual(window_, rgba);
    // Keeps GTK from painting the theme's background, which would fill the transparent corners.
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  ApplyShape();
}

void GtkNativeWindow::ApplyShape() {
  // With a compositor the transparent corners of an RGBA window do the job
  // (anti-aliased); without one the window's shape cuts the corners off.
  GdkScreen* screen = gtk_widget_get_screen(window_);
  // round_corner_ holds the full width and height of the corner ellipse, so half of each is its
  // radius.
  const double rx = round_corner_.cx / 2.0;
  const double ry = round_corner_.cy / 2.0;
  if (rx <= 0 || ry <= 0 || (layered_ && gdk_screen_is_composited(screen))) {
    // A null region removes a shape set earlier and makes the window a plain rectangle again.
    gtk_widget_shape_combine_region(window_, nullptr);
    return;
  }
  cairo_region_t* region = cairo_region_create();
  // Capped at half the height, so that the top and bottom rows do not overlap and the middle band
  // does not get a negative height.
  const int rows = std::min(static_cast<int>(std::ceil(ry)), size_.cy / 2);
  cairo_rectangle_int_t middle{0, rows, size_.cx, size_.cy - 2 * rows};
  cairo_region_union_rectangle(region, &middle);
  for (int row = 0; row < rows; ++row) {
    // Inset of the pixel row's centre from the corner ellipse.
    const double dy = (ry - row - 0.5) / ry;
    // Solves the ellipse for the row and rounds to whole pixels. With a 12 by 12 corner, rx and ry
    // are 6: row 0 has dy 0.917 and an inset of 4, row 5 has dy 0.083 and an inset of 0. The max
    // keeps the square root's argument from going below zero.
    const int inset =
        static_cast<int>(std::lround(rx - rx * std::sqrt(std::max(0.0, 1 - dy * dy))));
    cairo_rectangle_int_t top{inset, row, size_.cx - 2 * inset, 1};
    // The bottom corners mirror the top ones, so one inset serves both rows.
    cairo_rectangle_int_t bottom{inset, size_.cy - 1 - row, size_.cx - 2 * inset, 1};
    cairo_region_union_rectangle(region, &top);
    cairo_region_union_rectangle(region, &bottom);
  }
  gtk_widget_shape_combine_region(window_, region);
  cairo_region_destroy(region);
}

// Decodes the embedded PNG and offers it in four scaled sizes and its full size, from which the
// window manager can pick. An unknown or empty resource leaves the icon as it is.
void GtkNativeWindow::SetIcon(int resource_id) {
  const std::string_view png_bytes = FindEmbeddedResource(resource_id);
  if (png_bytes.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png_bytes.data()),
                                          png_bytes.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* full = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (full != nullptr) {
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64}) {
      icons = g_list_append(icons, gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_HYPER));
    }
    // The loader owns the full pixbuf, so the list needs a reference of its own; the scaled copies
    // are already ours. Freeing the list below releases all of them alike.
    icons = g_list_append(icons, g_object_ref(full));
    gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    g_list_free_full(icons, g_object_unref);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

void GtkNativeWindow::Move(int x, int y) {
  // Remembered because GetFrame cannot ask the window for its position until it is mapped.
  last_x_ = x;
  last_y_ = y;
  gtk_window_move(GTK_WINDOW(window_), x, y);
}

UiRect GtkNativeWindow::GetFrame() const {
  int x = last_x_;
  int y = last_y_;
  if (gtk_widget_get_mapped(window_)) gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  // The size comes from size_, not from GTK: at 100,50 with size 300 by 200 the frame is
  // 100,50,400,250.
  return UiRect{x, y, x + size_.cx, y + size_.cy};
}

UiRect GtkNativeWindow::GetWorkArea() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  // Tries the monitor the window is on, then the primary one, then the first. An unrealized window
  // has no GdkWindow and starts at the primary; a display may also name no primary monitor.
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return UiRect{0, 0, 1024, 768};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return UiRect{area.x, area.y, area.x + area.width, area.y + area.height};
}

void GtkNativeWindow::Show(bool show, bool activate) {
  if (!show) {
    gtk_widget_hide(window_);
    return;
  }
  // Set before the window is mapped, so that a window shown without activation does not draw the
  // keyboard focus to itself.
  gtk_window_set_accept_focus(GTK_WINDOW(window_), activate);
  gtk_widget_show(window_);
  if (activate) gtk_window_present(GTK_WINDOW(window_));
}

bool GtkNativeWindow::IsShown() const {
  // This is the widget's visible flag, so a minimized window still counts as shown.
  return gtk_widget_get_visible(window_);
}

void GtkNativeWindow::Minimize() {
  gtk_window_iconify(GTK_WINDOW(window_));
}

void GtkNativeWindow::SetModalFor(NativeWindow* owner, bool modal) {
  // A null owner, or one that is not a GtkNativeWindow, ends up as null here and clears the
  // transient link. Modality is set independently of it.
  auto* gtk_owner = dynamic_cast<GtkNativeWindow*>(owner);
  gtk_window_set_transient_for(GTK_WINDOW(window_),
                               gtk_owner != nullptr ? GTK_WINDOW(gtk_owner->window_) : nullptr);
  gtk_window_set_modal(GTK_WINDOW(window_), modal);
}

void GtkNativeWindow::Activate() {
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkNativeWindow::Invalidate() {
  gtk_widget_queue_draw(area_);
  // Every change of a control (text, state, visibility, value, focus) repaints.
  tree_->ScheduleSync();
}

int GtkNativeWindow::GetScale() const {
  return gtk_widget_get_scale_factor(window_);
}

void GtkNativeWindow::SetHandCursor(bool hand) {
  // OnMotion calls this for each pointer movement, so an unchanged state must cost nothing.
  if (hand == hand_cursor_) return;
  hand_cursor_ = hand;
  GdkWindow* gdk_window = gtk_widget_get_window(area_);
  if (gdk_window == nullptr) return;
  GdkCursor* cursor =
      hand ? gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), "pointer") : nullptr;
  // A null cursor makes the area inherit its parent's cursor again. GDK keeps its own reference to
  // a cursor it is given, so ours is released below.
  gdk_window_set_cursor(gdk_window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

std::unique_ptr<EditPeer> GtkNativeWindow::CreateEditPeer(const EditStyle& style) {
  // The peer places its entry in fixed_ itself; the caller owns the peer and with it the entry's
  // extra reference.
  return std::make_unique<GtkEditPeer>(GTK_FIXED(fixed_), style);
}

gboolean GtkNativeWindow::OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget;
  auto* self = static_cast<GtkNativeWindow*>(data);
  cairo_save(cr);
  // SOURCE replaces the pixels instead of blending, which is what really clears them to
  // transparent; the default operator would leave them unchanged. The save and restore keep it
  // from affecting the host's painting.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  CairoCanvas::RoundedPath(cr, 0, 0, self->size_.cx, self->size_.cy, self->round_corner_);
  // Everything from here on, the white ground and the host's painting, stays inside the rounded
  // outline.
  cairo_clip(cr);
  // Only a layered window may show what lies behind it; others get an opaque white ground.
  if (!self->layered_) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  CairoCanvas canvas(cr);
  self->host_.OnNativePaint(canvas);
  return TRUE;
}

gboolean GtkNativeWindow::OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  (void)widget;
  auto* self = static_cast<GtkNativeWindow*>(data);
  // GDK sends double and triple clicks as extra events besides the plain presses, so skipping them
  // still gives the host one call for each press.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
  // False from the host means that nothing took the press, so it starts a window move, which an
  // undecorated window has no title bar for. The window manager needs root coordinates and the
  // time of the press.
  if (!self->host_.OnNativeMouseDown(event->x, event->y)) {
    gtk_window_begin_move_drag(GTK_WINDOW(self->window_), static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  }
  return TRUE;
}

gboolean GtkNativeWindow::OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  (void)widget;
  if (event->button != GDK_BUTTON_PRIMARY) return TRUE;
  // The click this completes may destroy the window: nothing of self after it.
  static_cast<GtkNativeWindow*>(data)->host_.OnNativeMouseUp(event->x, event->y);
  return TRUE;
}

gboolean GtkNativeWindow::OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  (void)widget;
  auto* self = static_cast<GtkNativeWindow*>(data);
  self->host_.OnNativeMouseMove(event->x, event->y);
  // Asked after the move was delivered, so the cursor follows the state the host has just updated.
  self->SetHandCursor(self->host_.WantsHandCursorAt(event->x, event->y));
  return TRUE;
}

gboolean GtkNativeWindow::OnLeave(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
  (void)widget;
  // Grabs and ungrabs also send crossings; only a real leave ends hot tracking.
  if (event->mode != GDK_CROSSING_NORMAL) return FALSE;
  auto* self = static_cast<GtkNativeWindow*>(data);
  self->host_.OnNativeMouseLeave();
  self->SetHandCursor(false);
  return FALSE;
}

gboolean GtkNativeWindow::OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  (void)widget;
  // The window sees every key before the focused entry; unconsumed ones go on to it.
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool shift = (modifiers & GDK_SHIFT_MASK) != 0;
  WPARAM key = 0;
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    key = VK_RETURN;
  } else if (event->keyval == GDK_KEY_Escape) {
    key = VK_ESCAPE;
  } else if (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_KP_Tab ||
             event->keyval == GDK_KEY_ISO_Left_Tab) {
    key = VK_TAB;
  } else if ((event->keyval == GDK_KEY_space || event->keyval == GDK_KEY_KP_Space) &&
             (modifiers & ~GDK_SHIFT_MASK) == 0) {
    key = VK_SPACE;
  } else {
    return FALSE;
  }
  // Shift+Tab arrives as ISO_Left_Tab, with or without the Shift bit.
  const bool backwards = shift || event->keyval == GDK_KEY_ISO_Left_Tab;
  // The host's answer decides whether the key stops here: when it declines, Space still types a
  // blank into a focused edit box.
  return static_cast<GtkNativeWindow*>(data)->host_.OnNativeKey(key, backwards) ? TRUE : FALSE;
}

gboolean GtkNativeWindow::OnDelete(GtkWidget* widget, GdkEvent* event, gpointer data) {
  (void)widget, (void)event;
  // The window object decides; it destroys the native window itself if it agrees.
  static_cast<GtkNativeWindow*>(data)->host_.OnNativeCloseRequest();
  // TRUE suppresses GTK's default reaction, which would destroy the window without asking.
  return TRUE;
}

void GtkNativeWindow::OnScaleChanged(GObject* object, GParamSpec* spec, gpointer data) {
  (void)object, (void)spec;
  auto* self = static_cast<GtkNativeWindow*>(data);
  self->host_.OnNativeScaleChanged(self->GetScale());
}

void GtkNativeWindow::OnFocusChanged(GObject* object, GParamSpec* spec, gpointer data) {
  (void)object, (void)spec;
  static_cast<GtkNativeWindow*>(data)->tree_->ScheduleSync();
}

void GtkNativeWindow::OnRealize(GtkWidget* widget, gpointer data) {
  (void)widget;
  // Applies the corners again now that the window has its GdkWindow, since earlier calls ran
  // before it existed.
  static_cast<GtkNativeWindow*>(data)->ApplyShape();
}

}  // namespace ui
