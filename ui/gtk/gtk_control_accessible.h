#pragma once

#include <atk/atk.h>
#include <gtk/gtk.h>

namespace ui {

class CControlUI;

// The accessible object of one drawn control: an AtkObject whose type follows
// the control's class. A button is a push button with the action "click", a
// progress control a progress bar with its value, a label a label, and an
// edit control without a native box an entry. Each has the control's name
// (ATK's accessible name) from its text or its "accessiblename", its layout
// name as accessible id, and the states enabled, visible, showing, focusable
// and focused. The window's GtkAccessibleTree makes and updates them.
class GtkControlAccessible {
 public:
  // The role the control is exposed with; ATK_ROLE_INVALID for what
  // assistive technology need not see (layouts, spacers, unnamed pictures,
  // an edit control whose native box is its own accessible object).
  static AtkRole RoleOf(const CControlUI& control);
  // A new object for a control with a valid role, child of parent; the
  // caller owns the reference. canvas is the widget the control is drawn on.
  static AtkObject* Create(CControlUI& control, AtkObject* parent, GtkWidget* canvas);
  // Compares the control with what was last announced and, when announce is
  // set, signals each difference (name, enabled, visible, showing, focused, value).
  static void Update(AtkObject* object, bool announce);
  // The window is going: the object stays valid for the clients that hold it
  // but turns defunct and no longer reaches the control.
  static void Detach(AtkObject* object);
};

}  // namespace ui
