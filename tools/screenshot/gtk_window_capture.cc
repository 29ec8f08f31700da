/*
 * Reads a mapped widget's pixels back from its GDK window and saves them as a PNG, giving up with
 * false at the first step that fails.
 */
#include <gtk/gtk.h>

#include "tools/screenshot/window_capture.h"

bool CaptureWindowPng(void* native_handle, const std::string& path) {
  auto* widget = static_cast<GtkWidget*>(native_handle);
  if (widget == nullptr || !gtk_widget_get_mapped(widget)) return false;
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr) return false;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(window, 0, 0, gtk_widget_get_allocated_width(widget),
                                 gtk_widget_get_allocated_height(widget));
  if (pixbuf == nullptr) return false;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  // The pixbuf is a new reference owned here, released whether or not the save worked.
  g_object_unref(pixbuf);
  return saved;
}
