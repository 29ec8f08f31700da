// The toolkit's headers come before ui/win32/win32_api.h (windows.h), which
// ui/win32/uia/uia_core.h includes.
// clang-format off
#include "ui/control.h"
#include "ui/paint_manager.h"
#include "ui/win32/uia/uia_core.h"
// clang-format on

#include <algorithm>
#include <string>
#include <vector>

#include "platform/wide_text.h"

namespace ui::uia {

// Represents the window at the top of the automation tree, with the exposed controls as its direct
// children. Position, runtime id and place among other windows are left to the window's host
// provider, which get_HostRawElementProvider fetches. The root's own work is to find the control
// under a point or with the focus and to return its provider from tree_->ProviderFor. Clients may
// keep the root after the tree has let go of it, so the methods after QueryInterface test tree_
// and answer kNotAvailable when it is null.
HRESULT RootProvider::QueryInterface(REFIID iid, void** out) {
  if (iid == IID_IUnknown || iid == IID_IRawElementProviderSimple) {
    return Answer(static_cast<IRawElementProviderSimple*>(this), out);
  }
  if (iid == IID_IRawElementProviderFragment) {
    return Answer(static_cast<IRawElementProviderFragment*>(this), out);
  }
  if (iid == IID_IRawElementProviderFragmentRoot) {
    // The interface a control's provider does not offer: UI Automation asks through it for the
    // element at a point and for the focused one.
    return Answer(static_cast<IRawElementProviderFragmentRoot*>(this), out);
  }
  return Answer<IUnknown>(nullptr, out);
}

HRESULT RootProvider::get_ProviderOptions(ProviderOptions* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = ProviderOptions_ServerSideProvider;
  return tree_ != nullptr ? S_OK : kNotAvailable;
}

HRESULT RootProvider::GetPatternProvider(PATTERNID pattern, IUnknown** out) {
  (void)pattern;
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;  // the window's own patterns come from its host provider
  return tree_ != nullptr ? S_OK : kNotAvailable;
}

HRESULT RootProvider::GetPropertyValue(PROPERTYID property, VARIANT* out) {
  if (out == nullptr) return E_INVALIDARG;
  ::VariantInit(out);
  if (tree_ == nullptr) return kNotAvailable;
  if (property == UIA_ControlTypePropertyId) {
    SetInt(out, kWindowControlType);
  } else if (property == UIA_NamePropertyId) {
    const int length = ::GetWindowTextLengthW(tree_->Hwnd());
    // A window without a title leaves the VARIANT empty, still with S_OK.
    if (length > 0) {
      // One more than the length, for the terminator that GetWindowTextW writes. For the title
      // "Setup" the length is 5, the buffer 6, and 5 characters are copied.
      std::wstring title(static_cast<size_t>(length) + 1, L'\0');
      const int copied = ::GetWindowTextW(tree_->Hwnd(), title.data(), length + 1);
      // Cut to what was really copied: the reported length may be larger than the text, and the
      // title can change between the two calls. This also drops the terminator.
      title.resize(static_cast<size_t>(std::max(copied, 0)));
      SetText(out, platform::WideToUtf8(title));
    }
  }
  return S_OK;
}

HRESULT RootProvider::get_HostRawElementProvider(IRawElementProviderSimple** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (tree_ == nullptr) return kNotAvailable;
  // Without the library's function there is no host provider to give; null with S_OK says so.
  if (Api().host_provider_from_hwnd == nullptr) return S_OK;
  return Api().host_provider_from_hwnd(tree_->Hwnd(), out);
}

HRESULT RootProvider::Navigate(NavigateDirection direction, IRawElementProviderFragment** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (tree_ == nullptr) return kNotAvailable;
  switch (direction) {
    case NavigateDirection_Parent:
    case NavigateDirection_NextSibling:
    case NavigateDirection_PreviousSibling:
      return S_OK;  // the window's host provider places it among the windows
    // Neighbour looks only at the direction for these two, so no starting control is passed. With
    // nothing exposed the answer is null.
    case NavigateDirection_FirstChild:
    case NavigateDirection_LastChild:
      *out = tree_->Neighbour(nullptr, direction).Detach();
      return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT RootProvider::GetRuntimeId(SAFEARRAY** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;  // a root hosted in a window takes the window's
  return tree_ != nullptr ? S_OK : kNotAvailable;
}

HRESULT RootProvider::get_BoundingRectangle(UiaRect* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = UiaRect{};  // the host provider has the window's
  return tree_ != nullptr ? S_OK : kNotAvailable;
}

HRESULT RootProvider::GetEmbeddedFragmentRoots(SAFEARRAY** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  return tree_ != nullptr ? S_OK : kNotAvailable;
}

HRESULT RootProvider::SetFocus() {
  // UI Automation focuses the window itself.
  return tree_ != nullptr ? S_OK : kNotAvailable;
}

// The root is its own fragment root. The client gets a new reference, which it has to release like
// any other.
HRESULT RootProvider::get_FragmentRoot(IRawElementProviderFragmentRoot** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (tree_ == nullptr) return kNotAvailable;
  *out = platform::NewReference(this);
  return S_OK;
}

// Takes screen pixels and goes to client pixels, then to layout units. With the client area at
// (100, 100) and a scale of 2, the point (250, 190) becomes (150, 90) and then (75, 45). A point
// in the client area that hits no exposed control belongs to the root itself.
HRESULT RootProvider::ElementProviderFromPoint(double x, double y,
                                               IRawElementProviderFragment** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (tree_ == nullptr) return kNotAvailable;
  CPaintManagerUI* manager = tree_->Manager();
  POINT point{static_cast<LONG>(x), static_cast<LONG>(y)};
  RECT client{};
  // Outside the client area, or if a conversion fails, the answer is null with S_OK: the frame and
  // title bar are not drawn by the toolkit.
  if (manager == nullptr || !::ScreenToClient(tree_->Hwnd(), &point) ||
      !::GetClientRect(tree_->Hwnd(), &client) || !::PtInRect(&client, point)) {
    return S_OK;
  }
  // The lower bound of 1 keeps the divisions below from dividing by zero. As a double it also
  // keeps fractions: pixel 151 at scale 2 is 75.5, not 75.
  const double scale = std::max(manager->GetScale(), 1);
  const double layout_x = point.x / scale;
  const double layout_y = point.y / scale;
  // Layout order puts what is drawn on top last.
  const std::vector<CControlUI*> exposed = tree_->Exposed();
  // From the last to the first, so that where controls overlap the topmost one is found.
  for (auto it = exposed.rbegin(); it != exposed.rend(); ++it) {
    if (!(*it)->GetPos().Contains(layout_x, layout_y)) continue;
    *out = platform::NewReference(tree_->ProviderFor(*it));
    return S_OK;
  }
  *out = platform::NewReference(this);
  return S_OK;
}

HRESULT RootProvider::GetFocus(IRawElementProviderFragment** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (tree_ == nullptr) return kNotAvailable;
  CPaintManagerUI* manager = tree_->Manager();
  CControlUI* focus = manager != nullptr ? manager->GetFocus() : nullptr;
  // The null test has to come first, as RoleOf takes a reference. A focused control that is hidden
  // or not exposed gives null, which keeps clients from getting an element that navigation would
  // not show them.
  if (focus == nullptr || RoleOf(*focus) == Role::kNone || !manager->IsShown(focus)) return S_OK;
  *out = platform::NewReference(tree_->ProviderFor(focus));
  return S_OK;
}

}  // namespace ui::uia
