/*
 * Connects the toolkit to GTK 3 and its default main context. WakeUp queues an idle source for a
 * posted message, and RunUntil or PumpPending iterate the context that runs it. Picture decoding
 * and font names are left to CairoCanvas.
 */
#include "ui/gtk/gtk_backend.h"

#include <gtk/gtk.h>

#include "ui/display_backend.h"
#include "ui/gtk/cairo_canvas.h"
#include "ui/gtk/gtk_native_window.h"
#include "ui/message_dispatcher.h"

namespace ui {
namespace {

gboolean DispatchPosted(gpointer) {
  MessageDispatcher::Instance().DispatchOne();
  return G_SOURCE_REMOVE;
}

}  // namespace

std::unique_ptr<GtkBackend> GtkBackend::Create(int* argc, char*** argv) {
  if (!gtk_init_check(argc, argv)) return nullptr;
  return std::unique_ptr<GtkBackend>(new GtkBackend());
}

std::unique_ptr<Backend> CreateDisplayBackend() {
  // GTK accepts null arguments; no command line options are parsed then.
  return GtkBackend::Create(nullptr, nullptr);
}

std::unique_ptr<NativeWindow> GtkBackend::CreateNativeWindow(NativeWindowHost& host,
                                                             NativeWindow* owner,
                                                             const NativeWindowSpec& spec) {
  // A null owner, or one of another back end, gives a window without a GTK parent.
  auto* gtk_owner = dynamic_cast<GtkNativeWindow*>(owner);
  return std::make_unique<GtkNativeWindow>(
      host, gtk_owner != nullptr ? static_cast<GtkWindow*>(gtk_owner->GetNativeHandle()) : nullptr,
      spec);
}

void GtkBackend::WakeUp() {
  // g_idle_add_full is safe from any thread and wakes the main context.
  g_idle_add_full(G_PRIORITY_DEFAULT, DispatchPosted, nullptr, nullptr);
}

// Each iteration blocks until something happens, and done is tested only in between. Whatever
// makes done true must therefore come from a source on this context or wake it.
void GtkBackend::RunUntil(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

void GtkBackend::PumpPending() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void GtkBackend::ShowErrorBox(NativeWindow* owner, const std::string& title,
                              const std::string& text) {
  GtkWindow* parent =
      owner != nullptr ? static_cast<GtkWindow*>(owner->GetNativeHandle()) : nullptr;
  // The "%s" keeps percent signs in text from being read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // This runs a nested main loop, so posted messages are still dispatched while the box is open.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::unique_ptr<SkinImage> GtkBackend::DecodeImage(std::string_view png) {
  return CairoCanvas::DecodeImage(png);
}

std::string GtkBackend::ResolveFontFamily(std::string_view family) {
  return CairoCanvas::ResolveFontFamily(family);
}

}  // namespace ui
