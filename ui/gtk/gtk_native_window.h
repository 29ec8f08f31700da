/*
 * Declares the window that connects GTK to the layer's NativeWindowHost. Calls from the layer
 * arrive through the NativeWindow overrides and act on the GTK widgets held here. Events from GTK
 * arrive in the static handlers, which get the object back through their last argument. Both
 * directions share the widget pointers, the size and the shape kept in the private fields.
 */
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "ui/backend.h"
#include "ui/gtk/gtk_accessible.h"

namespace ui {

// A GTK top-level window: undecorated and fixed in size, one drawing area
// the layer paints with cairo, and GtkEntry widgets placed over edit controls.
// The drawing area's accessible object lists the drawn controls.
class GtkNativeWindow : public NativeWindow {
 public:
  GtkNativeWindow(NativeWindowHost& host, GtkWindow* owner, const NativeWindowSpec& spec);
  ~GtkNativeWindow() override;
  // A copy would hold the same raw widget pointers, while handlers given the original as self
  // would go on naming the original.
  GtkNativeWindow(const GtkNativeWindow&) = delete;
  GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

  void SetTitle(const std::string& title) override;
  void SetFixedSize(UiSize size) override;
  // Answered from the stored size, without asking GTK.
  UiSize GetSize() const override { return size_; }
  void SetShape(UiSize round_corner, bool layered) override;
  void SetIcon(int resource_id) override;
  void Move(int x, int y) override;
  UiRect GetFrame() const override;
  UiRect GetWorkArea() const override;
  void Show(bool show, bool activate) override;
  bool IsShown() const override;
  void Minimize() override;
  void SetModalFor(NativeWindow* owner, bool modal) override;
  void Activate() override;
  void Invalidate() override;
  int GetScale() const override;
  void SetHandCursor(bool hand) override;
  std::unique_ptr<EditPeer> CreateEditPeer(const EditStyle& style) override;
  // The pointer is the top-level GtkWidget*, so a caller has to cast it back to that type.
  void* GetNativeHandle() const override { return window_; }

 private:
  // GTK calls plain C functions, so these are static and self carries the window. In the gboolean
  // event handlers a TRUE result stops GTK from passing the event on.
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean OnLeave(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void OnScaleChanged(GObject* object, GParamSpec* spec, gpointer self);
  static void OnFocusChanged(GObject* object, GParamSpec* spec, gpointer self);
  static void OnRealize(GtkWidget* widget, gpointer self);
  void ApplyShape();

  // Held by reference, so the host has to outlive this window.
  NativeWindowHost& host_;
  std::unique_ptr<GtkAccessibleTree> tree_;
  GtkWidget* window_;
  GtkWidget* fixed_;
  GtkWidget* area_;
  UiSize size_;
  UiSize round_corner_;
  bool layered_ = false;
  bool hand_cursor_ = false;
  int last_x_;
  int last_y_;
};

}  // namespace ui
