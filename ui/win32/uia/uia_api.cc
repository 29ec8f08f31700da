// The toolkit's headers come before ui/win32/win32_api.h (windows.h), which
// ui/win32/uia/uia_core.h includes.
// clang-format off
#include "ui/control.h"
#include "ui/edit.h"
#include "ui/win32/uia/uia_core.h"
// clang-format on

#include <string>

#include "platform/wide_text.h"

namespace ui::uia {

namespace {

// Binds UI Automation at run time and turns the toolkit's values into the forms it takes. Api()
// loads the library on first use and then gives out the same table; a function the library lacks
// is null there, so callers test an entry before they call it. RoleOf decides whether a control is
// exposed and as what, and ControlTypeOf turns that role into UI Automation's number. The Set
// helpers fill a VARIANT without clearing it, so it has to be empty when passed in.
template <class Function>
void Resolve(HMODULE module, const char* name, Function* out) {
  FARPROC proc = ::GetProcAddress(module, name);
  // Through a plain function pointer type: casting FARPROC directly warns.
  *out = proc != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc)) : nullptr;
}

UiaApi LoadUiaApi() {
  UiaApi api;
  // From the system folder only, never from the program's or the current one.
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  // 0 means failure. If the buffer is too small, the call returns the size it needs, which is then
  // at least MAX_PATH, and the buffer holds no usable path.
  if (length == 0 || length >= MAX_PATH) return api;
  const std::wstring path = std::wstring(system, length) + L"\\UIAutomationCore.dll";
  HMODULE module = ::LoadLibraryW(path.c_str());
  if (module == nullptr) return api;  // kept loaded for the process's life
  // Each function is looked up on its own, so one that is missing does not take the others with
  // it.
  Resolve(module, "UiaHostProviderFromHwnd", &api.host_provider_from_hwnd);
  Resolve(module, "UiaReturnRawElementProvider", &api.return_raw_element_provider);
  Resolve(module, "UiaRaiseAutomationEvent", &api.raise_automation_event);
  Resolve(module, "UiaRaiseAutomationPropertyChangedEvent", &api.raise_property_changed_event);
  Resolve(module, "UiaRaiseStructureChangedEvent", &api.raise_structure_changed_event);
  Resolve(module, "UiaClientsAreListening", &api.clients_are_listening);
  Resolve(module, "UiaDisconnectProvider", &api.disconnect_provider);
  return api;
}

}  // namespace

const UiaApi& Api() {
  // Initialised once, even if several threads get here first together. A failed load is not tried
  // again.
  static const UiaApi api = LoadUiaApi();
  return api;
}

// kNone keeps a control out of the automation tree: Tree::Exposed drops it, and
// RootProvider::GetFocus does not report it.
Role RoleOf(const CControlUI& control) {
  const std::string_view type = control.GetClass();
  if (type == "Button") return Role::kButton;
  if (type == "Progress") return Role::kProgressBar;
  if (type == "Edit") {
    // A native box is its own accessible object.
    const auto* edit = dynamic_cast<const CEditUI*>(&control);
    return edit != nullptr && edit->GetPeer() != nullptr ? Role::kNone : Role::kEdit;
  }
  // A label with neither kind of name would be an element without an identity, so it is left out.
  if (type == "Label" && (!control.GetName().empty() || !control.GetAccessibleName().empty())) {
    return Role::kText;
  }
  return Role::kNone;
}

int ControlTypeOf(Role role) {
  switch (role) {
    case Role::kButton:
      return kButtonControlType;
    case Role::kProgressBar:
      return kProgressBarControlType;
    case Role::kEdit:
      return kEditControlType;
    case Role::kText:
    case Role::kNone:
      break;
  }
  // Text is also the answer for kNone, which has no type of its own.
  return kTextControlType;
}

// The length is passed along, so a zero character inside the text does not cut it short. The
// caller owns the result, which is null only if the allocation fails.
BSTR ToBstr(const std::string& utf8) {
  const std::wstring wide = platform::Utf8ToWide(utf8);
  return ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

void SetBool(VARIANT* out, bool value) {
  out->vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a bool cannot simply be assigned.
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetInt(VARIANT* out, int value) {
  out->vt = VT_I4;
  out->lVal = value;
}

void SetText(VARIANT* out, const std::string& value) {
  if (value.empty()) return;
  out->bstrVal = ToBstr(value);
  // The type is set only once the string exists; after a failed allocation the VARIANT still
  // counts as empty.
  if (out->bstrVal != nullptr) out->vt = VT_BSTR;
}

SAFEARRAY* MakeRuntimeId(int id) {
  SAFEARRAY* array = ::SafeArrayCreateVector(VT_I4, 0, 2);
  if (array == nullptr) return nullptr;
  // The leading constant tells UI Automation to put the host window's id in front, so id has to be
  // unique only within its window.
  const LONG parts[2] = {kAppendRuntimeId, id};
  for (LONG i = 0; i < 2; ++i) {
    // SafeArrayPutElement takes a pointer to non-const data, hence the copy.
    LONG part = parts[i];
    if (FAILED(::SafeArrayPutElement(array, &i, &part))) {
      ::SafeArrayDestroy(array);
      return nullptr;
    }
  }
  return array;
}

}  // namespace ui::uia
