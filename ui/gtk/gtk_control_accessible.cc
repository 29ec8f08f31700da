/*
 * Presents a drawn control to ATK clients as a GObject. RoleOf decides whether and as what a
 * control appears, and Create picks the object type from that role. Clients' questions are
 * answered live from the control, while Update compares a fresh Observe with the last announced
 * state and signals the differences. Detach clears the control pointer; callbacks that need the
 * control test it first and then give an empty answer. The object itself lives on until its last
 * reference goes.
 */
#include "ui/gtk/gtk_control_accessible.h"

#include <cstring>
#include <string>

#include "ui/edit.h"
#include "ui/paint_manager.h"
#include "ui/progress.h"

// GObject types of the control objects: a base with AtkComponent (where the
// control is, focus), a push button adding AtkAction, a progress bar adding
// AtkValue. Each object points at its control until the window goes.

namespace {

// What the clients were last told, so each change is signalled once.
struct Announced {
  std::string name;
  bool enabled = false;
  bool shown = false;
  bool showing = false;
  bool focused = false;
  // Stays 0 for a control that is not a progress bar, so Update finds no change there.
  int value = 0;
};

struct PeloraControlAccessible {
  AtkObject parent;
  ui::CControlUI* control;  // null once the window is gone
  GtkWidget* canvas;        // not referenced; null once the window is gone
  // GObject allocates this struct without running C++ constructors, so the part with a std::string
  // is held by pointer, made in ControlInit and deleted in Finalize.
  Announced* announced;
  gchar* name;  // the name get_name handed out last
  // Source id of the click waiting to run, 0 when there is none.
  guint action_idle;
};

struct PeloraControlAccessibleClass {
  AtkObjectClass parent_class;
};

// Adds no fields; the separate type exists to carry AtkAction, so that labels and entries do not
// offer a click.
struct PeloraButtonAccessible {
  PeloraControlAccessible parent;
};

struct PeloraButtonAccessibleClass {
  PeloraControlAccessibleClass parent_class;
};

struct PeloraProgressAccessible {
  PeloraControlAccessible parent;
};

struct PeloraProgressAccessibleClass {
  PeloraControlAccessibleClass parent_class;
};

gpointer control_parent_class = nullptr;

void ControlClassInit(gpointer klass, gpointer data);
void ControlInit(GTypeInstance* instance, gpointer klass);
void ComponentInit(gpointer iface, gpointer data);
void ActionInit(gpointer iface, gpointer data);
void ValueInit(gpointer iface, gpointer data);

GType ControlType() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(PeloraControlAccessibleClass);
    info.class_init = ControlClassInit;
    info.instance_size = sizeof(PeloraControlAccessible);
    info.instance_init = ControlInit;
    const GType registered =
        g_type_register_static(ATK_TYPE_OBJECT, "PeloraControlAccessible", &info, GTypeFlags{});
    // The interface is added inside the same one-time initialiser, so no object of the type can
    // exist without it.
    const GInterfaceInfo component{ComponentInit, nullptr, nullptr};
    g_type_add_interface_static(registered, ATK_TYPE_COMPONENT, &component);
    return registered;
  }();
  return type;
}

// A subtype of the control type with one more interface.
GType Subtype(const char* name, size_t class_size, size_t instance_size, GType iface_type,
              GInterfaceInitFunc iface_init) {
  // No class_init is given, so a subtype inherits the overrides of ControlClassInit. Running that
  // again for a subtype would point control_parent_class at the control type itself, and
  // RefStateSet would then call itself without end.
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(class_size);
  info.instance_size = static_cast<guint16>(instance_size);
  const GType registered = g_type_register_static(ControlType(), name, &info, GTypeFlags{});
  const GInterfaceInfo iface{iface_init, nullptr, nullptr};
  g_type_add_interface_static(registered, iface_type, &iface);
  return registered;
}

GType ButtonType() {
  static const GType type = Subtype("PeloraButtonAccessible", sizeof(PeloraButtonAccessibleClass),
                                    sizeof(PeloraButtonAccessible), ATK_TYPE_ACTION, ActionInit);
  return type;
}

GType ProgressType() {
  static const GType type =
      Subtype("PeloraProgressAccessible", sizeof(PeloraProgressAccessibleClass),
              sizeof(PeloraProgressAccessible), ATK_TYPE_VALUE, ValueInit);
  return type;
}

PeloraControlAccessible* Self(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, ControlType(), PeloraControlAccessible);
}

// Keyboard focus is the window's only while its toplevel has the focus, as
// for GTK's own widgets.
bool WindowHasFocus(GtkWidget* canvas) {
  // For a widget that is in no window GTK returns the topmost ancestor, or the widget itself,
  // hence the test for a window below.
  GtkWidget* top = canvas != nullptr ? gtk_widget_get_toplevel(canvas) : nullptr;
  return top != nullptr && GTK_IS_WINDOW(top) && gtk_window_has_toplevel_focus(GTK_WINDOW(top));
}

// Takes the snapshot that RefStateSet reports and Update compares. A detached object gives an
// empty name, false flags and the value 0.
Announced Observe(const PeloraControlAccessible* self) {
  Announced now;
  const ui::CControlUI* control = self->control;
  if (control == nullptr) return now;
  const ui::CPaintManagerUI* manager = control->GetManager();
  now.name = control->GetAccessibleName();
  now.enabled = control->IsEnabled();
  now.shown = manager != nullptr && manager->IsShown(control);
  // Shown is about the control within its window, showing also needs the canvas to be mapped: in a
  // hidden window a control can be shown without showing.
  now.showing = now.shown && self->canvas != nullptr && gtk_widget_get_mapped(self->canvas);
  now.focused = now.shown && control->IsFocused() && WindowHasFocus(self->canvas);
  if (const auto* progress = dynamic_cast<const ui::CProgressUI*>(control)) {
    now.value = progress->GetValue();
  }
  return now;
}

// ATK callers do not free the name, so the copy they get is owned by the object and replaced when
// the text differs.
const gchar* GetName(AtkObject* object) {
  PeloraControlAccessible* self = Self(object);
  if (object->name != nullptr) return object->name;  // set by a client through ATK
  if (self->control == nullptr) return nullptr;
  // A name handed out stays valid until the control's name changes.
  const std::string name = self->control->GetAccessibleName();
  if (self->name == nullptr || name != self->name) {
    g_free(self->name);
    self->name = g_strdup(name.c_str());
  }
  return self->name;
}

// Adds to the parent class's set, whose reference passes to the caller. The states come from the
// control as it is now, so they can be ahead of the last announcement.
AtkStateSet* RefStateSet(AtkObject* object) {
  AtkStateSet* states = ATK_OBJECT_CLASS(control_parent_class)->ref_state_set(object);
  PeloraControlAccessible* self = Self(object);
  // A detached object reports itself defunct and none of the control's states.
  if (self->control == nullptr) {
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
  }
  const Announced now = Observe(self);
  if (now.enabled) {
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
  }
  if (now.shown) atk_state_set_add_state(states, ATK_STATE_VISIBLE);
  if (now.showing) atk_state_set_add_state(states, ATK_STATE_SHOWING);
  const AtkRole role = atk_object_get_role(object);
  // Labels and progress bars are not offered as focusable.
  if (role == ATK_ROLE_PUSH_BUTTON || role == ATK_ROLE_ENTRY) {
    atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
  }
  if (now.focused) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
  if (role == ATK_ROLE_ENTRY) {
    atk_state_set_add_state(states, ATK_STATE_EDITABLE);
    atk_state_set_add_state(states, ATK_STATE_SINGLE_LINE);
  }
  return states;
}

// Searches the parent's list, so the index agrees with the one clients use to fetch children. A
// control that has left the list gets -1.
gint GetIndexInParent(AtkObject* object) {
  AtkObject* parent = atk_object_get_parent(object);
  if (parent == nullptr) return -1;
  const gint count = atk_object_get_n_accessible_children(parent);
  for (gint i = 0; i < count; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(parent, i);
    // Dropped before the comparison, which needs just the address and does not read the child.
    if (child != nullptr) g_object_unref(child);
    if (child == object) return i;
  }
  return -1;
}

void Finalize(GObject* object) {
  // A pending click holds a reference: none can be left here.
  PeloraControlAccessible* self = Self(object);
  delete self->announced;
  g_free(self->name);
  // The parent class comes last, as it tears down the object that these fields belong to.
  G_OBJECT_CLASS(control_parent_class)->finalize(object);
}

void ControlClassInit(gpointer klass, gpointer data) {
  (void)data;
  control_parent_class = g_type_class_peek_parent(klass);
  AtkObjectClass* atk_class = ATK_OBJECT_CLASS(klass);
  atk_class->get_name = GetName;
  atk_class->ref_state_set = RefStateSet;
  atk_class->get_index_in_parent = GetIndexInParent;
  G_OBJECT_CLASS(klass)->finalize = Finalize;
}

// Until Create fills in the control, the object behaves like a detached one.
void ControlInit(GTypeInstance* instance, gpointer klass) {
  (void)klass;
  PeloraControlAccessible* self = Self(instance);
  self->control = nullptr;
  self->canvas = nullptr;
  self->announced = new Announced();
  self->name = nullptr;
  self->action_idle = 0;
}

// AtkComponent: the control's box, in the coordinates asked for.
void GetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                AtkCoordType coord_type) {
  PeloraControlAccessible* self = Self(component);
  *x = *y = *width = *height = -1;
  // A detached object has no box and leaves the four values at -1.
  if (self->control == nullptr || self->canvas == nullptr) return;
  const ui::UiRect& pos = self->control->GetPos();
  *x = pos.left;
  *y = pos.top;
  *width = pos.width();
  *height = pos.height();
  // The drawing area fills the window: window and parent coordinates are the control's own.
  if (coord_type != ATK_XY_SCREEN) return;
  GdkWindow* window = gtk_widget_get_window(self->canvas);
  if (window == nullptr) return;
  int origin_x = 0;
  int origin_y = 0;
  // Moves the box from the window to the screen: a control at 10, 20 in a window whose origin is
  // 100, 50 is reported at 110, 70.
  gdk_window_get_origin(window, &origin_x, &origin_y);
  *x += origin_x;
  *y += origin_y;
}

// Goes through the manager, so the toolkit's own focus moves; the client is told whether SetFocus
// took it.
gboolean GrabFocus(AtkComponent* component) {
  PeloraControlAccessible* self = Self(component);
  ui::CControlUI* control = self->control;
  if (control == nullptr || control->GetManager() == nullptr) return FALSE;
  return control->GetManager()->SetFocus(control) ? TRUE : FALSE;
}

AtkLayer GetLayer(AtkComponent* component) {
  (void)component;
  return ATK_LAYER_WIDGET;
}

// Functions not set here keep ATK's defaults.
void ComponentInit(gpointer g_iface, gpointer data) {
  (void)data;
  auto* iface = static_cast<AtkComponentIface*>(g_iface);
  iface->get_extents = GetExtents;
  iface->grab_focus = GrabFocus;
  iface->get_layer = GetLayer;
}

// AtkAction: "click", run from an idle so that a click that opens a modal
// window does not hold the client's call until that window closes.
constexpr char kClick[] = "click";

gboolean RunClick(gpointer data) {
  PeloraControlAccessible* self = Self(data);
  // Cleared before the click, since Activate may run a nested loop in which a client can ask for
  // the next click.
  self->action_idle = 0;
  // The click may end the window (and detach this object): nothing of it after.
  if (ui::CControlUI* control = self->control) control->Activate();
  // Gives back the reference DoAction took. It may be the last one, so self is not used
  // afterwards.
  g_object_unref(self);
  return G_SOURCE_REMOVE;
}

// TRUE means that the click is queued, not that it has happened. A further click is refused while
// one is waiting.
gboolean DoAction(AtkAction* action, gint index) {
  PeloraControlAccessible* self = Self(action);
  if (index != 0 || self->control == nullptr || !self->control->IsEnabled()) return FALSE;
  if (self->action_idle != 0) return FALSE;
  // This reference belongs to the idle. If the window goes before the idle runs, the object is
  // still there, its control is null, and RunClick does nothing but release it.
  g_object_ref(self);
  self->action_idle = g_idle_add(RunClick, self);
  return TRUE;
}

gint GetNActions(AtkAction* action) {
  (void)action;
  return 1;
}

const gchar* GetActionName(AtkAction* action, gint index) {
  (void)action;
  return index == 0 ? kClick : nullptr;
}

void ActionInit(gpointer g_iface, gpointer data) {
  (void)data;
  auto* iface = static_cast<AtkActionIface*>(g_iface);
  iface->do_action = DoAction;
  iface->get_n_actions = GetNActions;
  iface->get_name = GetActionName;
  iface->get_localized_name = GetActionName;
}

// AtkValue: the progress value within its range.
const ui::CProgressUI* ProgressOf(gpointer object) {
  // The cast of a null control is null too, so a detached object takes the callers' fallback.
  return dynamic_cast<const ui::CProgressUI*>(Self(object)->control);
}

// g_value_init expects zeroed memory, so whatever the caller's value held is wiped first, without
// being released.
void SetDouble(GValue* value, double number) {
  std::memset(value, 0, sizeof *value);
  g_value_init(value, G_TYPE_DOUBLE);
  g_value_set_double(value, number);
}

void GetCurrentValue(AtkValue* object, GValue* value) {
  const ui::CProgressUI* progress = ProgressOf(object);
  SetDouble(value, progress != nullptr ? progress->GetValue() : 0);
}

void GetMinimumValue(AtkValue* object, GValue* value) {
  const ui::CProgressUI* progress = ProgressOf(object);
  SetDouble(value, progress != nullptr ? progress->GetMinValue() : 0);
}

void GetMaximumValue(AtkValue* object, GValue* value) {
  const ui::CProgressUI* progress = ProgressOf(object);
  SetDouble(value, progress != nullptr ? progress->GetMaxValue() : 0);
}

void GetValueAndText(AtkValue* object, gdouble* value, gchar** text) {
  const ui::CProgressUI* progress = ProgressOf(object);
  *value = progress != nullptr ? progress->GetValue() : 0;
  // The text is optional for the caller, and this control offers none beside the number.
  if (text != nullptr) *text = nullptr;
}

// The caller owns the new range and frees it.
AtkRange* GetRange(AtkValue* object) {
  const ui::CProgressUI* progress = ProgressOf(object);
  if (progress == nullptr) return nullptr;
  return atk_range_new(progress->GetMinValue(), progress->GetMaxValue(), nullptr);
}

// Both the separate getters and the later combined calls are filled in, so clients using either
// get the same numbers. No setter is given: the value is read-only.
void ValueInit(gpointer g_iface, gpointer data) {
  (void)data;
  auto* iface = static_cast<AtkValueIface*>(g_iface);
  iface->get_current_value = GetCurrentValue;
  iface->get_minimum_value = GetMinimumValue;
  iface->get_maximum_value = GetMaximumValue;
  iface->get_value_and_text = GetValueAndText;
  iface->get_range = GetRange;
}

}  // namespace

namespace ui {

// ATK_ROLE_INVALID means that the control gets no object: GtkAccessibleTree::Exposed drops it from
// the list.
AtkRole GtkControlAccessible::RoleOf(const CControlUI& control) {
  const std::string_view type = control.GetClass();
  if (type == "Button") return ATK_ROLE_PUSH_BUTTON;
  if (type == "Progress") return ATK_ROLE_PROGRESS_BAR;
  if (type == "Edit") {
    const auto* edit = dynamic_cast<const CEditUI*>(&control);
    // An edit with a peer is left out; one without a peer, or of another C++ type, counts as an
    // entry.
    return edit != nullptr && edit->GetPeer() != nullptr ? ATK_ROLE_INVALID : ATK_ROLE_ENTRY;
  }
  // A label the code names or that reads something; unnamed empty ones are pictures.
  if (type == "Label" && (!control.GetName().empty() || !control.GetAccessibleName().empty())) {
    return ATK_ROLE_LABEL;
  }
  return ATK_ROLE_INVALID;
}

// The one reference to the new object goes to the caller. The type follows the role at this moment
// and cannot change later.
AtkObject* GtkControlAccessible::Create(CControlUI& control, AtkObject* parent, GtkWidget* canvas) {
  const AtkRole role = RoleOf(control);
  GType type = ControlType();
  if (role == ATK_ROLE_PUSH_BUTTON) type = ButtonType();
  if (role == ATK_ROLE_PROGRESS_BAR) type = ProgressType();
  auto* object = static_cast<AtkObject*>(g_object_new(type, nullptr));
  PeloraControlAccessible* self = Self(object);
  self->control = &control;
  self->canvas = canvas;
  atk_object_set_role(object, role);
  atk_object_set_parent(object, parent);
  // Nothing changed yet but its appearing, which the first Update announces.
  *self->announced = Observe(self);
  // For a control visible in a mapped window the first announcing Update thus signals visible and
  // showing, but not its name, enabled state or value, which were recorded as they are.
  self->announced->shown = self->announced->showing = self->announced->focused = false;
  // The id gives clients a way to find the control that does not depend on its text.
  if (!control.GetName().empty()) atk_object_set_accessible_id(object, control.GetName().c_str());
  return object;
}

// With announce false this just moves the baseline. With it true, a progress value going from 30
// to 45 gives one signal, and a second call at 45 gives none.
void GtkControlAccessible::Update(AtkObject* object, bool announce) {
  PeloraControlAccessible* self = Self(object);
  if (self->control == nullptr) return;
  const Announced now = Observe(self);
  // A copy, since the stored state is overwritten before the comparisons below.
  const Announced was = *self->announced;
  // Stored first: a client answering a signal reads the new state.
  *self->announced = now;
  if (!announce) return;
  if (now.shown != was.shown) atk_object_notify_state_change(object, ATK_STATE_VISIBLE, now.shown);
  if (now.showing != was.showing) {
    atk_object_notify_state_change(object, ATK_STATE_SHOWING, now.showing);
  }
  if (now.enabled != was.enabled) {
    // The two states go together here because RefStateSet also reports them together.
    atk_object_notify_state_change(object, ATK_STATE_ENABLED, now.enabled);
    atk_object_notify_state_change(object, ATK_STATE_SENSITIVE, now.enabled);
  }
  if (now.name != was.name) g_object_notify(G_OBJECT(object), "accessible-name");
  if (now.value != was.value && ATK_IS_VALUE(object)) {
    g_object_notify(G_OBJECT(object), "accessible-value");
  }
  if (now.focused != was.focused) {
    atk_object_notify_state_change(object, ATK_STATE_FOCUSED, now.focused);
  }
}

void GtkControlAccessible::Detach(AtkObject* object) {
  PeloraControlAccessible* self = Self(object);
  // A second Detach stops here, so defunct is signalled once.
  if (self->control == nullptr) return;
  // The pointers are cleared before the signal, so a client that answers it by asking for the
  // states already gets defunct, and nothing reaches the control any more.
  self->control = nullptr;
  self->canvas = nullptr;
  atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
}

}  // namespace ui
