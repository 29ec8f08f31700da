/*
 * Wraps a GtkEntry so that a drawn edit control can use it as its text box. The constructor takes
 * its own reference, styles the entry with CSS built from the EditStyle and puts it into the
 * window's GtkFixed; the setters then steer that one widget. Focus runs both ways: SetFocus moves
 * it from outside, and OnFocusIn reports the entry's own focus gain to the stored handler. The
 * entry is not shown on creation, so it stays hidden until SetVisible(true).
 */
#include "ui/gtk/gtk_edit_peer.h"

#include <cstdio>

namespace ui {
namespace {

// Splits 0xAARRGGBB into CSS channels; alpha becomes a fraction, so 0x80FF0000 gives
// rgba(255,0,0,0.502).
std::string CssColor(std::uint32_t argb) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "rgba(%u,%u,%u,%.3f)", (argb >> 16) & 0xFF,
                (argb >> 8) & 0xFF, argb & 0xFF, ((argb >> 24) & 0xFF) / 255.0);
  return buffer;
}

}  // namespace

GtkEditPeer::GtkEditPeer(GtkFixed* fixed, const EditStyle& style) : entry_(gtk_entry_new()) {
  // Turns the floating reference into an owned one; the GtkFixed adds its own later, so entry_
  // stays a valid pointer even after the container has let go of it.
  g_object_ref_sink(entry_);
  gtk_entry_set_has_frame(GTK_ENTRY(entry_), FALSE);
  const std::string css =
      "entry { background-color: " + CssColor(style.bk_color) +
      "; background-image: none; color: " + CssColor(style.text_color) +
      "; border: none; border-radius: 0; box-shadow: none; outline: none; margin: 0;"
      " min-height: 0; padding: 0 " +
      std::to_string(style.text_padding.right) + "px 0 " + std::to_string(style.text_padding.left) +
      "px; font-family: \"" + style.font_family +
      "\"; font-size: " + std::to_string(style.font_size) +
      "px; caret-color: " + CssColor(style.text_color) +
      "; }\n"
      "entry selection { background-color: rgba(34,172,56,0.85); color: #ffffff; }\n";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(entry_), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider.
  g_object_unref(provider);
  gtk_fixed_put(fixed, entry_, 0, 0);
  g_signal_connect(entry_, "focus-in-event", G_CALLBACK(OnFocusIn), this);
}

GtkEditPeer::~GtkEditPeer() {
  // Must come first: destroying the entry can still emit signals, and OnFocusIn would then run on
  // a half-destroyed peer.
  g_signal_handlers_disconnect_by_data(entry_, this);
  // Without a parent the widget tree has already dropped the entry, and only our reference is left
  // to release.
  if (gtk_widget_get_parent(entry_) != nullptr) gtk_widget_destroy(entry_);
  g_object_unref(entry_);
}

std::string GtkEditPeer::GetText() const {
  return gtk_entry_get_text(GTK_ENTRY(entry_));
}

void GtkEditPeer::SetText(const std::string& text) {
  gtk_entry_set_text(GTK_ENTRY(entry_), text.c_str());
}

void GtkEditPeer::SetRect(const UiRect& rect) {
  GtkWidget* parent = gtk_widget_get_parent(entry_);
  if (parent == nullptr) return;
  gtk_fixed_move(GTK_FIXED(parent), entry_, rect.left, rect.top);
  gtk_widget_set_size_request(entry_, rect.width(), rect.height());
}

void GtkEditPeer::SetVisible(bool visible) {
  gtk_widget_set_visible(entry_, visible);
}

void GtkEditPeer::SetEnabled(bool enabled) {
  gtk_widget_set_sensitive(entry_, enabled);
}

void GtkEditPeer::SetFocus(bool focus) {
  if (focus) {
    gtk_widget_grab_focus(entry_);
    return;
  }
  // The drawn controls take keys through the window itself: no widget keeps the focus.
  GtkWidget* top = gtk_widget_get_toplevel(entry_);
  // Clears the focus only when this entry has it, so that a late SetFocus(false) does not take it
  // from another widget.
  if (gtk_widget_is_focus(entry_) && GTK_IS_WINDOW(top)) {
    gtk_window_set_focus(GTK_WINDOW(top), nullptr);
  }
}

void GtkEditPeer::SetFocusHandler(std::function<void()> on_focus) {
  on_focus_ = std::move(on_focus);
}

void GtkEditPeer::SetAccessibleName(const std::string& name) {
  if (!name.empty()) atk_object_set_name(gtk_widget_get_accessible(entry_), name.c_str());
}

gboolean GtkEditPeer::OnFocusIn(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  (void)widget, (void)event;
  auto* self = static_cast<GtkEditPeer*>(data);
  if (self->on_focus_) self->on_focus_();
  // FALSE lets the entry's own focus handling (caret, input method) run after the handler.
  return FALSE;
}

}  // namespace ui
