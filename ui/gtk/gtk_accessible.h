#pragma once

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <map>
#include <vector>

namespace ui {

class CControlUI;
class NativeWindowHost;

// What assistive technology sees of a window's drawn controls, through ATK
// (which GTK's bridge serves over AT-SPI). The window's drawing area is the
// parent of one object per shown control (GtkControlAccessible), in layout
// order; whatever changes afterwards (a view shown in place of another, a
// text, a state, a value) is announced with children-changed and
// state-changed signals. Nothing is built until a client asks.
class GtkAccessibleTree {
 public:
  explicit GtkAccessibleTree(NativeWindowHost& host);
  ~GtkAccessibleTree();
  GtkAccessibleTree(const GtkAccessibleTree&) = delete;
  GtkAccessibleTree& operator=(const GtkAccessibleTree&) = delete;

  // The window's drawing area (a floating reference), whose accessible
  // object lists the controls.
  GtkWidget* CreateCanvas();
  // Something may have changed: the objects catch up from an idle.
  void ScheduleSync();
  // The window is going: the objects clients still hold turn defunct.
  void Detach();

  // For the drawing area's accessible object.
  void OnCanvasAccessible(AtkObject* accessible);
  int ChildCount();
  AtkObject* RefChild(int index);

 private:
  static gboolean OnIdle(gpointer self);
  static void OnMapChanged(GtkWidget* widget, gpointer self);
  // The shown controls with a role, in layout order.
  std::vector<CControlUI*> Exposed() const;
  AtkObject* ObjectFor(CControlUI* control);
  void Build();
  void Sync();

  NativeWindowHost* host_;  // null once detached
  GtkWidget* canvas_ = nullptr;
  AtkObject* canvas_accessible_ = nullptr;     // owned by the canvas
  std::map<CControlUI*, AtkObject*> objects_;  // one reference each
  std::vector<CControlUI*> children_;          // as last announced
  bool built_ = false;
  guint idle_ = 0;
};

}  // namespace ui
