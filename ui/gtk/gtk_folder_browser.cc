#include "ui/gtk/gtk_backend.h"

#include "ui/window_wnd.h"

#include <gtk/gtk.h>

#include "common/translation.h"

namespace ui {

bool GtkBackend::ChooseFolder(CWindowWnd& owner, const std::string& title, const std::string& start,
                              std::string* folder) {
  auto* parent = static_cast<GtkWindow*>(owner.GetNativeHandle());
  if (parent == nullptr) return false;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, Translate("取消"),
      GTK_RESPONSE_CANCEL, Translate("选择"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  // Without a folder GTK opens on Recent, where nothing is selected and Select
  // stays greyed; in a folder, Select takes that folder.
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  // Our own controls ignore input while the chooser runs, as under a modal window.
  owner.EnableWindow(false);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  bool chosen = false;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      *folder = name;
      g_free(name);
      chosen = true;
    }
  }
  gtk_widget_destroy(dialog);
  owner.EnableWindow(true);
  return chosen;
}

}  // namespace ui
