/*
 * Drives a window with synthetic mouse and key events. Both entry points look up the GdkWindow,
 * hold a reference to it, and send a press followed by a release through gtk_main_do_event, so the
 * signal handlers run before the call returns. Clicks go to the drawing area inside the window's
 * GtkFixed, keys to the toplevel itself. A result of true means that the events were dispatched,
 * not that a control reacted to them.
 */
#include "ui/gtk/gtk_input.h"

#include <gtk/gtk.h>

namespace ui {

namespace {

// The drawing area that takes a window's mouse input (inside its GtkFixed).
GtkWidget* InputArea(GtkWidget* window) {
  // Expects the window's child to be a container and returns null otherwise; with several drawing
  // areas the last one in the list wins.
  GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(window));
  if (fixed == nullptr || !GTK_IS_CONTAINER(fixed)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
  GtkWidget* area = nullptr;
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_DRAWING_AREA(child->data)) area = GTK_WIDGET(child->data);
  }
  // Frees the list only; the widgets in it belong to the container.
  g_list_free(children);
  return area;
}

void SendButton(GdkWindow* gdk_window, GdkEventType type, double x, double y) {
  GdkEvent* event = gdk_event_new(type);
  // gdk_event_free drops the event's window reference, so the event needs one of its own.
  event->button.window = GDK_WINDOW(g_object_ref(gdk_window));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.button = GDK_BUTTON_PRIMARY;
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gdk_window, &origin_x, &origin_y);
  // Root coordinates are the GdkWindow's origin plus the local point: origin 100 and x 20.5 give
  // 120.5. A window drag started by the press reads these.
  event->button.x_root = origin_x + x;
  event->button.y_root = origin_y + y;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void SendKey(GdkWindow* gdk_window, GdkEventType type, guint keyval, bool shift) {
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(gdk_window));
  event->key.send_event = TRUE;
  // Only the key value and the Shift bit describe the key; the hardware keycode stays zero, so
  // handlers must go by keyval.
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = shift ? GDK_SHIFT_MASK : 0;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  if (GdkDevice* keyboard = seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr) {
    gdk_event_set_device(event, keyboard);
  }
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace

bool SimulateGtkKey(CWindowWnd& window, WPARAM virtual_key, bool shift) {
  guint keyval = 0;
  switch (virtual_key) {
    case VK_TAB:
      // A keyboard sends Shift+Tab as ISO_Left_Tab with the Shift bit.
      keyval = shift ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
      break;
    case VK_SPACE:
      keyval = GDK_KEY_space;
      break;
    case VK_RETURN:
      keyval = GDK_KEY_Return;
      break;
    case VK_ESCAPE:
      keyval = GDK_KEY_Escape;
      break;
    default:
      return false;
  }
  auto* gtk_window = static_cast<GtkWidget*>(window.GetNativeHandle());
  // The GdkWindow exists only once the widget is realized, so a window that was not shown yet
  // gives false here.
  GdkWindow* gdk_window = gtk_window != nullptr ? gtk_widget_get_window(gtk_window) : nullptr;
  if (gdk_window == nullptr) return false;
  // The press may end the window: the GdkWindow is kept alive for the release.
  g_object_ref(gdk_window);
  SendKey(gdk_window, GDK_KEY_PRESS, keyval, shift);
  SendKey(gdk_window, GDK_KEY_RELEASE, keyval, shift);
  g_object_unref(gdk_window);
  return true;
}

bool SimulateGtkClick(WindowImplBase& window, std::string_view name) {
  CControlUI* control = window.FindControl(name);
  auto* gtk_window = static_cast<GtkWidget*>(window.GetNativeHandle());
  if (control == nullptr || gtk_window == nullptr) return false;
  GtkWidget* area = InputArea(gtk_window);
  GdkWindow* gdk_window = area != nullptr ? gtk_widget_get_window(area) : nullptr;
  if (gdk_window == nullptr) return false;
  // Brings pending layout up to date first; otherwise the position could be stale and the click
  // land beside the control.
  window.GetPaintManager().UpdateLayoutIfNeeded();
  const UiRect& pos = control->GetPos();
  // Control positions serve directly as drawing area coordinates. The middle may fall on a half
  // pixel: 10 to 31 gives 20.5.
  const double x = (pos.left + pos.right) / 2.0;
  const double y = (pos.top + pos.bottom) / 2.0;
  // The release may end the window: the GdkWindow is kept alive for it.
  g_object_ref(gdk_window);
  SendButton(gdk_window, GDK_BUTTON_PRESS, x, y);
  SendButton(gdk_window, GDK_BUTTON_RELEASE, x, y);
  g_object_unref(gdk_window);
  return true;
}

}  // namespace ui
