/*
 * Makes the window's drawing area and its accessible object, and keeps the list of control objects
 * that clients see below it. The ATK callbacks reach the GtkAccessibleTree through the widget's
 * tree pointer, and answer with no children once that is null. A client's first question builds
 * the list without signals; later changes go through ScheduleSync to one idle Sync, which compares
 * the controls with children_ and announces the differences. Detach cuts these links while clients
 * may still hold objects.
 */
#include "ui/gtk/gtk_accessible.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>

#include "ui/backend.h"
#include "ui/gtk/gtk_control_accessible.h"
#include "ui/paint_manager.h"

// The drawing area is a GtkDrawingArea subclass only so that its accessible
// object can be a type of ours: a panel whose children are the controls.

namespace {

// GObject casts between a type and its parent at the same address, so parent must stay the first
// field.
struct PeloraCanvas {
  GtkDrawingArea parent;
  ui::GtkAccessibleTree* tree;  // null once the window is going
};

struct PeloraCanvasClass {
  GtkDrawingAreaClass parent_class;
};

struct PeloraCanvasAccessible {
  GtkWidgetAccessible parent;
};

struct PeloraCanvasAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

gpointer canvas_accessible_parent_class = nullptr;

void CanvasAccessibleClassInit(gpointer klass, gpointer data);
void CanvasClassInit(gpointer klass, gpointer data);
void CanvasInit(GTypeInstance* instance, gpointer klass);

// The static local registers the type once, on first use; GObject refuses a second registration of
// the same name.
GType CanvasAccessibleType() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(PeloraCanvasAccessibleClass);
    info.class_init = CanvasAccessibleClassInit;
    info.instance_size = sizeof(PeloraCanvasAccessible);
    return g_type_register_static(GTK_TYPE_WIDGET_ACCESSIBLE, "PeloraCanvasAccessible", &info,
                                  GTypeFlags{});
  }();
  return type;
}

GType CanvasType() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(PeloraCanvasClass);
    info.class_init = CanvasClassInit;
    info.instance_size = sizeof(PeloraCanvas);
    info.instance_init = CanvasInit;
    return g_type_register_static(GTK_TYPE_DRAWING_AREA, "PeloraCanvas", &info, GTypeFlags{});
  }();
  return type;
}

PeloraCanvas* CanvasOf(gpointer widget) {
  return G_TYPE_CHECK_INSTANCE_CAST(widget, CanvasType(), PeloraCanvas);
}

// Null in two cases: the widget is gone while a client still holds its accessible object, or the
// tree has been detached.
ui::GtkAccessibleTree* TreeOf(AtkObject* accessible) {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
  if (widget == nullptr) return nullptr;
  return CanvasOf(widget)->tree;
}

// The parent class initialises first, so the role set here stands. Handing the object to the tree
// is what lets ScheduleSync start working.
void CanvasAccessibleInitialize(AtkObject* accessible, gpointer data) {
  ATK_OBJECT_CLASS(canvas_accessible_parent_class)->initialize(accessible, data);
  atk_object_set_role(accessible, ATK_ROLE_PANEL);
  if (ui::GtkAccessibleTree* tree = TreeOf(accessible)) tree->OnCanvasAccessible(accessible);
}

gint CanvasChildCount(AtkObject* accessible) {
  ui::GtkAccessibleTree* tree = TreeOf(accessible);
  return tree != nullptr ? tree->ChildCount() : 0;
}

AtkObject* CanvasRefChild(AtkObject* accessible, gint index) {
  ui::GtkAccessibleTree* tree = TreeOf(accessible);
  return tree != nullptr ? tree->RefChild(index) : nullptr;
}

void CanvasAccessibleClassInit(gpointer klass, gpointer data) {
  (void)data;
  canvas_accessible_parent_class = g_type_class_peek_parent(klass);
  AtkObjectClass* atk_class = ATK_OBJECT_CLASS(klass);
  atk_class->initialize = CanvasAccessibleInitialize;
  atk_class->get_n_children = CanvasChildCount;
  atk_class->ref_child = CanvasRefChild;
}

void CanvasClassInit(gpointer klass, gpointer data) {
  (void)data;
  // GTK creates an object of this type when the widget's accessible object is first asked for.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), CanvasAccessibleType());
}

void CanvasInit(GTypeInstance* instance, gpointer klass) {
  (void)klass;
  CanvasOf(instance)->tree = nullptr;
}

}  // namespace

namespace ui {

GtkAccessibleTree::GtkAccessibleTree(NativeWindowHost& host) : host_(&host) {}

GtkAccessibleTree::~GtkAccessibleTree() {
  Detach();
}

// canvas_ takes no reference, so Detach has to run while the widget still exists.
GtkWidget* GtkAccessibleTree::CreateCanvas() {
  PeloraCanvas* canvas = CanvasOf(g_object_new(CanvasType(), nullptr));
  canvas->tree = this;
  canvas_ = GTK_WIDGET(canvas);
  // Mapping changes the showing state of the controls although the list of them stays the same.
  g_signal_connect(canvas_, "map", G_CALLBACK(OnMapChanged), this);
  g_signal_connect(canvas_, "unmap", G_CALLBACK(OnMapChanged), this);
  return canvas_;
}

void GtkAccessibleTree::Detach() {
  // The idle and the signal handlers carry a bare pointer to this tree, so they go first. A second
  // call, as from the destructor, finds nothing left to do.
  if (idle_ != 0) g_source_remove(idle_);
  idle_ = 0;
  if (canvas_ != nullptr) {
    g_signal_handlers_disconnect_by_data(canvas_, this);
    // Cleared before the objects turn defunct, so a client that answers that signal by asking the
    // panel finds it empty.
    CanvasOf(canvas_)->tree = nullptr;
    canvas_ = nullptr;
  }
  for (auto& [control, object] : objects_) {
    // A client's reference can keep the object alive past the unref, so its pointer to the control
    // is cut first.
    GtkControlAccessible::Detach(object);
    g_object_unref(object);
  }
  objects_.clear();
  children_.clear();
  canvas_accessible_ = nullptr;
  host_ = nullptr;
}

void GtkAccessibleTree::OnCanvasAccessible(AtkObject* accessible) {
  canvas_accessible_ = accessible;
}

void GtkAccessibleTree::ScheduleSync() {
  // Without a client there is no one to tell.
  if (canvas_accessible_ == nullptr || idle_ != 0) return;
  idle_ = g_idle_add(OnIdle, this);
}

gboolean GtkAccessibleTree::OnIdle(gpointer data) {
  auto* self = static_cast<GtkAccessibleTree*>(data);
  // Cleared before Sync so that a change made meanwhile can schedule another run, and so that
  // Detach does not remove a source that is already ending.
  self->idle_ = 0;
  self->Sync();
  return G_SOURCE_REMOVE;
}

void GtkAccessibleTree::OnMapChanged(GtkWidget* widget, gpointer data) {
  (void)widget;
  static_cast<GtkAccessibleTree*>(data)->ScheduleSync();
}

std::vector<CControlUI*> GtkAccessibleTree::Exposed() const {
  CPaintManagerUI* manager = host_ != nullptr ? host_->GetControlTree() : nullptr;
  if (manager == nullptr) return {};
  // The layout is settled first, as the list below is taken from it.
  manager->UpdateLayoutIfNeeded();
  std::vector<CControlUI*> shown = manager->GetShownControls();
  shown.erase(std::remove_if(shown.begin(), shown.end(),
                             [](CControlUI* control) {
                               return GtkControlAccessible::RoleOf(*control) == ATK_ROLE_INVALID;
                             }),
              shown.end());
  return shown;
}

// An object is made once per control and kept until Detach, even while the control is hidden, so a
// control shown again has the same object. The key is the control's address, so the control must
// live as long as its entry.
AtkObject* GtkAccessibleTree::ObjectFor(CControlUI* control) {
  auto found = objects_.find(control);
  if (found != objects_.end()) return found->second;
  AtkObject* object = GtkControlAccessible::Create(*control, canvas_accessible_, canvas_);
  objects_.emplace(control, object);
  return object;
}

void GtkAccessibleTree::Build() {
  // Set first, so that a question arriving during the build does not start another one.
  built_ = true;
  children_ = Exposed();
  // Without announcing, Update just records the state that later changes are measured against.
  for (CControlUI* control : children_) GtkControlAccessible::Update(ObjectFor(control), false);
}

// Counts the list as last announced, not the controls of this moment, so that indexes agree with
// the signals clients have received.
int GtkAccessibleTree::ChildCount() {
  if (!built_) Build();
  return static_cast<int>(children_.size());
}

AtkObject* GtkAccessibleTree::RefChild(int index) {
  if (!built_) Build();
  if (index < 0 || index >= static_cast<int>(children_.size())) return nullptr;
  // The added reference belongs to the caller; the tree keeps its own.
  return ATK_OBJECT(g_object_ref(ObjectFor(children_[static_cast<size_t>(index)])));
}

// With A, B, C announced and A, C, D now shown, B is removed at index 1, leaving A, C, and then D
// is added at index 2.
void GtkAccessibleTree::Sync() {
  if (host_ == nullptr || canvas_accessible_ == nullptr) return;
  if (!built_) {
    Build();
    return;
  }
  const std::vector<CControlUI*> now = Exposed();
  // Both lists keep layout order, so what stays is a subsequence of both:
  // removals first (from the end, so indexes hold), then insertions in order.
  for (size_t i = children_.size(); i-- > 0;) {
    CControlUI* control = children_[i];
    if (std::find(now.begin(), now.end(), control) != now.end()) continue;
    // The list changes before the signal goes out, so a client that asks back gets the new count.
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
    AtkObject* object = ObjectFor(control);
    // Tells of the control's hidden state before its object leaves the list.
    GtkControlAccessible::Update(object, true);
    g_signal_emit_by_name(canvas_accessible_, "children-changed::remove", static_cast<guint>(i),
                          object);
  }
  for (size_t i = 0; i < now.size(); ++i) {
    // After the removals children_ holds nothing that is not in now, so a mismatch at i means that
    // now[i] is new.
    if (i < children_.size() && children_[i] == now[i]) continue;
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(i), now[i]);
    g_signal_emit_by_name(canvas_accessible_, "children-changed::add", static_cast<guint>(i),
                          ObjectFor(now[i]));
  }
  // The new children announce their showing state here, like every change of the others.
  for (CControlUI* control : children_) GtkControlAccessible::Update(ObjectFor(control), true);
}

}  // namespace ui
