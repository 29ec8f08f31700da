#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "ui/edit.h"

namespace ui {

// The native box of an edit control: a GtkEntry placed in the window's
// GtkFixed over the control's rectangle. It keeps its own reference to the
// entry so that the entry may outlive the window's widget tree safely. The
// entry is also the control's accessible object (GTK provides it).
class GtkEditPeer : public EditPeer {
 public:
  GtkEditPeer(GtkFixed* fixed, const EditStyle& style);
  ~GtkEditPeer() override;
  GtkEditPeer(const GtkEditPeer&) = delete;
  GtkEditPeer& operator=(const GtkEditPeer&) = delete;

  std::string GetText() const override;
  void SetText(const std::string& text) override;
  void SetRect(const UiRect& rect) override;
  void SetVisible(bool visible) override;
  void SetEnabled(bool enabled) override;
  void SetFocus(bool focus) override;
  void SetFocusHandler(std::function<void()> on_focus) override;
  void SetAccessibleName(const std::string& name) override;

 private:
  static gboolean OnFocusIn(GtkWidget* widget, GdkEventFocus* event, gpointer self);

  GtkWidget* entry_;
  std::function<void()> on_focus_;
};

}  // namespace ui
