// The toolkit's headers come before ui/win32/win32_api.h (windows.h), which
// ui/win32/uia/uia_core.h includes.
// clang-format off
#include "ui/control.h"
#include "ui/paint_manager.h"
#include "ui/progress.h"
#include "ui/win32/uia/uia_core.h"
// clang-format on

namespace ui::uia {

// Answers UI Automation's questions about one drawn control and carries out its focus and click
// requests. The COM entry points other than QueryInterface resolve the raw control through
// Control() and answer kNotAvailable once it no longer belongs to the current layout, so a client
// may hold a provider longer than its control lives. Whatever needs the window, such as screen
// position, focus or neighbours, goes to tree_. A click takes two steps: Invoke checks and queues
// it, and RunClick performs it later from the tree's message window. Observe takes the snapshot
// that the tree compares with the last announced one to raise change events.
HRESULT ControlProvider::QueryInterface(REFIID iid, void** out) {
  if (iid == IID_IUnknown || iid == IID_IRawElementProviderSimple) {
    // IUnknown has to give the same pointer every time: COM clients compare it to tell whether two
    // interfaces belong to one object.
    return Answer(static_cast<IRawElementProviderSimple*>(this), out);
  }
  if (iid == IID_IRawElementProviderFragment) {
    return Answer(static_cast<IRawElementProviderFragment*>(this), out);
  }
  return Answer<IUnknown>(nullptr, out);
}

// control_ may point to a control that is already destroyed, so it is not dereferenced here: Owns
// only compares addresses. The generation is needed as well, since a new layout can put another
// control at the same address. A provider made in generation 3 gives null in generation 4 even
// then.
CControlUI* ControlProvider::Control() const {
  if (tree_ == nullptr || control_ == nullptr || tree_->Generation() != generation_ ||
      !tree_->Owns(control_)) {
    return nullptr;
  }
  return control_;
}

HRESULT ControlProvider::get_ProviderOptions(ProviderOptions* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = ProviderOptions_ServerSideProvider;
  return Control() != nullptr ? S_OK : kNotAvailable;
}

// A null pattern with S_OK tells the client that the control lacks it, which is what an empty
// result of MakePattern becomes. Detach hands the reference over to the client.
HRESULT ControlProvider::GetPatternProvider(PATTERNID pattern, IUnknown** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (Control() == nullptr) return kNotAvailable;
  *out = MakePattern(*this, pattern).Detach();
  return S_OK;
}

HRESULT ControlProvider::GetPropertyValue(PROPERTYID property, VARIANT* out) {
  if (out == nullptr) return E_INVALIDARG;
  ::VariantInit(out);
  const CControlUI* control = Control();
  if (control == nullptr) return kNotAvailable;
  switch (property) {
    case UIA_ControlTypePropertyId:
      SetInt(out, ControlTypeOf(role_));
      break;
    case UIA_NamePropertyId:
      SetText(out, control->GetAccessibleName());
      break;
    case UIA_AutomationIdPropertyId:
      // SetText writes nothing for empty text, so a control without a name leaves the VARIANT
      // empty.
      SetText(out, control->GetName());
      break;
    case UIA_ClassNamePropertyId:
      SetText(out, std::string(control->GetClass()));
      break;
    case UIA_IsEnabledPropertyId:
      SetBool(out, control->IsEnabled());
      break;
    case UIA_IsKeyboardFocusablePropertyId:
      // The same two roles that SetFocus accepts; other roles would be refused there with
      // kNotSupported.
      SetBool(out, (role_ == Role::kButton || role_ == Role::kEdit) && control->IsFocusable());
      break;
    case UIA_HasKeyboardFocusPropertyId:
      SetBool(out, tree_->HasKeyboardFocus(*control));
      break;
    case UIA_IsOffscreenPropertyId:
      SetBool(out, tree_->IsOffscreen(*control));
      break;
    // The VARIANT stays VT_EMPTY, which UI Automation takes as a property this provider does not
    // supply.
    default:
      break;
  }
  return S_OK;
}

HRESULT ControlProvider::get_HostRawElementProvider(IRawElementProviderSimple** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;  // drawn inside the window, no HWND of its own
  return Control() != nullptr ? S_OK : kNotAvailable;
}

HRESULT ControlProvider::Navigate(NavigateDirection direction, IRawElementProviderFragment** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CControlUI* control = Control();
  if (control == nullptr) return kNotAvailable;
  switch (direction) {
    // The tree is flat: whatever the nesting in the layout, the parent is the window's root.
    case NavigateDirection_Parent:
      *out = platform::NewReference(tree_->Root());
      return S_OK;
    case NavigateDirection_NextSibling:
    // Siblings follow the order of Tree::Exposed. With A, B and C exposed, the one after B is C,
    // and after C comes null, still with S_OK.
    case NavigateDirection_PreviousSibling:
      *out = tree_->Neighbour(control, direction).Detach();
      return S_OK;
    case NavigateDirection_FirstChild:
    case NavigateDirection_LastChild:
      return S_OK;  // the controls are leaves
  }
  return E_INVALIDARG;
}

// The tree counts the id up for each provider it makes, so a control that replaces another at the
// same address gets a different one.
HRESULT ControlProvider::GetRuntimeId(SAFEARRAY** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (Control() == nullptr) return kNotAvailable;
  *out = MakeRuntimeId(runtime_id_);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The rectangle is in screen pixels: with the client area starting at x 100 and a scale of 2, a
// control at left 10 answers 120. A control that is not shown answers an empty rectangle with
// S_OK.
HRESULT ControlProvider::get_BoundingRectangle(UiaRect* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = UiaRect{};
  const CControlUI* control = Control();
  if (control == nullptr) return kNotAvailable;
  *out = tree_->ScreenRect(*control);
  return S_OK;
}

HRESULT ControlProvider::GetEmbeddedFragmentRoots(SAFEARRAY** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  return Control() != nullptr ? S_OK : kNotAvailable;
}

HRESULT ControlProvider::SetFocus() {
  CControlUI* control = Control();
  if (control == nullptr) return kNotAvailable;
  if (role_ != Role::kButton && role_ != Role::kEdit) return kNotSupported;
  CPaintManagerUI* manager = control->GetManager();
  // The manager has the last word: if it refuses the focus, the client hears kNotEnabled.
  if (manager == nullptr || !manager->SetFocus(control)) return kNotEnabled;
  return S_OK;
}

HRESULT ControlProvider::get_FragmentRoot(IRawElementProviderFragmentRoot** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (Control() == nullptr) return kNotAvailable;
  *out = platform::NewReference(tree_->Root());
  return S_OK;
}

HRESULT ControlProvider::Invoke() {
  CControlUI* control = Control();
  if (control == nullptr) return kNotAvailable;
  // A hidden button takes no clicks either.
  CPaintManagerUI* manager = control->GetManager();
  if (!control->IsEnabled() || manager == nullptr || !manager->IsShown(control)) return kNotEnabled;
  // S_OK means that the click is queued, not that it has run, so the client does not wait for
  // whatever the click sets off.
  return tree_->QueueClick(this);
}

void ControlProvider::RunClick() {
  CControlUI* control = Control();
  // The layout may have changed while the click was queued; the click is then dropped.
  if (control == nullptr) return;
  // Raised first: the click may end the window and this provider's tree with it.
  if (Api().raise_automation_event != nullptr && Api().Listening()) {
    Api().raise_automation_event(this, kInvokedEvent);
  }
  // This has to stay the last step, as tree_ may be gone when it returns.
  control->Activate();
}

// A control that is gone gives a default Observed. Values that only some controls have are filled
// in just for these, so the tree checks the role before it announces them.
Observed ControlProvider::Observe() const {
  Observed now;
  const CControlUI* control = Control();
  if (control == nullptr) return now;
  now.name = control->GetAccessibleName();
  now.enabled = control->IsEnabled();
  now.offscreen = tree_->IsOffscreen(*control);
  now.focused = tree_->HasKeyboardFocus(*control);
  if (const auto* bar = dynamic_cast<const CProgressUI*>(control))
    now.range_value = bar->GetValue();
  if (role_ == Role::kEdit) now.text_value = control->GetText();
  return now;
}

}  // namespace ui::uia
