// The toolkit's headers come before ui/win32/win32_api.h (windows.h), which
// ui/win32/uia/win32_accessible.h includes.
// clang-format off
#include "ui/control.h"
#include "ui/edit.h"
#include "ui/paint_manager.h"
#include "ui/progress.h"
#include "ui/win32/uia/win32_accessible.h"
// clang-format on

#include <oleauto.h>
#include <uiautomationclient.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wide_text.h"

// The providers are plain COM objects. UI Automation calls them on the
// window's thread (none asks for COM threading), so the tree's state is the
// UI thread's; only reference counts and the queue of pending clicks are
// touched from elsewhere. Every provider reaches its control through the tree
// and answers UIA_E_ELEMENTNOTAVAILABLE once the tree let go of it.

// COM objects die through Release, never through a base pointer: the
// interfaces' non-virtual destructors are as COM defines them.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace ui {

// The pattern interfaces used here, which MinGW-w64's headers leave out.
// Outside the anonymous namespace: clients call them from other modules.
struct UiaInvokeProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

struct UiaValueProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* read_only) = 0;
};

struct UiaRangeValueProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* read_only) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Maximum(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Minimum(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) = 0;
};

namespace {

// What else MinGW-w64's UI Automation headers leave out: the interface,
// control type, event and structure change ids.
constexpr GUID kIidInvokeProvider = {
    0x54fcb24b, 0xe18e, 0x47a2, {0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75, 0x99, 0xa2}};
constexpr GUID kIidValueProvider = {
    0xc7935180, 0x6fb3, 0x4201, {0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a}};
constexpr GUID kIidRangeValueProvider = {
    0x36dc7aef, 0x33e6, 0x4691, {0xaf, 0xe1, 0x2b, 0xe7, 0x27, 0x4b, 0x3d, 0x33}};

constexpr int kButtonControlType = 50000;
constexpr int kEditControlType = 50004;
constexpr int kProgressBarControlType = 50012;
constexpr int kTextControlType = 50020;
constexpr int kWindowControlType = 50032;

constexpr EVENTID kFocusChangedEvent = 20005;
constexpr EVENTID kInvokedEvent = 20009;
constexpr int kChildrenInvalidated = 2;  // StructureChangeType_ChildrenInvalidated

// From uiautomationcoreapi.h, which cannot be included (ui/win32/uia/win32_accessible.h).
constexpr HRESULT kNotEnabled = static_cast<HRESULT>(0x80040200);    // UIA_E_ELEMENTNOTENABLED
constexpr HRESULT kNotAvailable = static_cast<HRESULT>(0x80040201);  // UIA_E_ELEMENTNOTAVAILABLE
constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x80040204);  // UIA_E_NOTSUPPORTED
constexpr HRESULT kInvalidOperation = static_cast<HRESULT>(0x80131509);  // UIA_E_INVALIDOPERATION
constexpr int kAppendRuntimeId = 3;                                      // UiaAppendRuntimeId
constexpr LONG kRootObjectId = -25;                                      // UiaRootObjectId
// HWND_MESSAGE, whose macro would name the toolkit's HWND inside namespace ui.
const ::HWND kMessageOnlyParent = reinterpret_cast<::HWND>(static_cast<LONG_PTR>(-3));

// UIAutomationCore.dll's entry points, looked up once: MinGW has no import
// library for it. A missing one means no client can be reached.
struct UiaApi {
  using HostProviderFromHwnd = HRESULT(WINAPI*)(::HWND, IRawElementProviderSimple**);
  using ReturnRawElementProvider = LRESULT(WINAPI*)(::HWND, ::WPARAM, ::LPARAM,
                                                    IRawElementProviderSimple*);
  using RaiseAutomationEvent = HRESULT(WINAPI*)(IRawElementProviderSimple*, EVENTID);
  using RaisePropertyChangedEvent = HRESULT(WINAPI*)(IRawElementProviderSimple*, PROPERTYID,
                                                     VARIANT, VARIANT);
  using RaiseStructureChangedEvent = HRESULT(WINAPI*)(IRawElementProviderSimple*, int, int*, int);
  using ClientsAreListening = BOOL(WINAPI*)();
  using DisconnectProvider = HRESULT(WINAPI*)(IRawElementProviderSimple*);

  HostProviderFromHwnd host_provider_from_hwnd = nullptr;
  ReturnRawElementProvider return_raw_element_provider = nullptr;
  RaiseAutomationEvent raise_automation_event = nullptr;
  RaisePropertyChangedEvent raise_property_changed_event = nullptr;
  RaiseStructureChangedEvent raise_structure_changed_event = nullptr;
  ClientsAreListening clients_are_listening = nullptr;
  DisconnectProvider disconnect_provider = nullptr;

  bool Listening() const { return clients_are_listening != nullptr && clients_are_listening(); }
};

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
  if (length == 0 || length >= MAX_PATH) return api;
  const std::wstring path = std::wstring(system, length) + L"\\UIAutomationCore.dll";
  HMODULE module = ::LoadLibraryW(path.c_str());
  if (module == nullptr) return api;  // kept loaded for the process's life
  Resolve(module, "UiaHostProviderFromHwnd", &api.host_provider_from_hwnd);
  Resolve(module, "UiaReturnRawElementProvider", &api.return_raw_element_provider);
  Resolve(module, "UiaRaiseAutomationEvent", &api.raise_automation_event);
  Resolve(module, "UiaRaiseAutomationPropertyChangedEvent", &api.raise_property_changed_event);
  Resolve(module, "UiaRaiseStructureChangedEvent", &api.raise_structure_changed_event);
  Resolve(module, "UiaClientsAreListening", &api.clients_are_listening);
  Resolve(module, "UiaDisconnectProvider", &api.disconnect_provider);
  return api;
}

const UiaApi& Api() {
  static const UiaApi api = LoadUiaApi();
  return api;
}

enum class Role { kNone, kButton, kProgressBar, kText, kEdit };

// The same choice as ATK's on Linux (GtkControlAccessible::RoleOf).
Role RoleOf(const CControlUI& control) {
  const std::string_view type = control.GetClass();
  if (type == "Button") return Role::kButton;
  if (type == "Progress") return Role::kProgressBar;
  if (type == "Edit") {
    // A native box is its own accessible object.
    const auto* edit = dynamic_cast<const CEditUI*>(&control);
    return edit != nullptr && edit->GetPeer() != nullptr ? Role::kNone : Role::kEdit;
  }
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
  return kTextControlType;
}

BSTR ToBstr(const std::string& utf8) {
  const std::wstring wide = platform::Utf8ToWide(utf8);
  return ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

void SetBool(VARIANT* out, bool value) {
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetInt(VARIANT* out, int value) {
  out->vt = VT_I4;
  out->lVal = value;
}

// An empty text stays VT_EMPTY: UI Automation then supplies its default.
void SetText(VARIANT* out, const std::string& value) {
  if (value.empty()) return;
  out->bstrVal = ToBstr(value);
  if (out->bstrVal != nullptr) out->vt = VT_BSTR;
}

// A COM object's reference count over its interfaces, the object deleted
// when the count reaches zero.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

class Tree;
class RootProvider;

// What clients were last told of a control, so each change is raised once.
struct Observed {
  std::string name;
  bool enabled = false;
  bool offscreen = true;
  bool focused = false;
  int range_value = 0;
  std::string text_value;
};

class ControlProvider final
    : public ComObject<IRawElementProviderSimple, IRawElementProviderFragment> {
 public:
  ControlProvider(Tree& tree, CControlUI& control, std::uint64_t generation, Role role,
                  int runtime_id)
      : tree_(&tree),
        control_(&control),
        generation_(generation),
        role_(role),
        runtime_id_(runtime_id) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  // IRawElementProviderSimple
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* out) override;
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** out) override;
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* out) override;
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override;

  // IRawElementProviderFragment
  HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction,
                                     IRawElementProviderFragment** out) override;
  HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override;
  HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override;
  HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override;
  HRESULT STDMETHODCALLTYPE SetFocus() override;
  HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override;

  // For the pattern objects. Null once defunct.
  CControlUI* Control() const;
  Role GetRole() const { return role_; }
  HRESULT Invoke();
  // From the posted message: the click itself.
  void RunClick();

  int RuntimeId() const { return runtime_id_; }
  // The layout generation its control belongs to (CPaintManagerUI::GetLayoutGeneration).
  std::uint64_t Generation() const { return generation_; }
  Observed Observe() const;
  Observed& Announced() { return announced_; }
  void Detach() {
    tree_ = nullptr;
    control_ = nullptr;
  }

 private:
  Tree* tree_;
  CControlUI* control_;
  const std::uint64_t generation_;
  const Role role_;
  const int runtime_id_;
  Observed announced_;
};

class RootProvider final : public ComObject<IRawElementProviderSimple, IRawElementProviderFragment,
                                            IRawElementProviderFragmentRoot> {
 public:
  explicit RootProvider(Tree& tree) : tree_(&tree) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* out) override;
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** out) override;
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* out) override;
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override;

  HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction,
                                     IRawElementProviderFragment** out) override;
  HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override;
  HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override;
  HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override;
  HRESULT STDMETHODCALLTYPE SetFocus() override;
  HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override;

  HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y,
                                                     IRawElementProviderFragment** out) override;
  HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** out) override;

  void Detach() { tree_ = nullptr; }

 private:
  Tree* tree_;
};

// The tree behind one window: the providers made so far, one per control,
// and what the clients were last told.
class Tree {
 public:
  Tree(::HWND hwnd, NativeWindowHost& host);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  ::HWND Hwnd() const { return hwnd_; }
  RootProvider* Root() const { return root_; }
  CPaintManagerUI* Manager() const;
  // The shown controls a client sees, in layout order.
  std::vector<CControlUI*> Exposed() const;
  // Whether the control still belongs to the window's control tree.
  bool Owns(const CControlUI* control) const;
  // The layout generation of the window's control tree now.
  std::uint64_t Generation() const;
  // The control's provider (no new reference), made on first use.
  ControlProvider* ProviderFor(CControlUI* control);
  bool IsOffscreen(const CControlUI& control) const;
  bool HasKeyboardFocus(const CControlUI& control) const;
  // The control's box on the screen; empty when it is not shown.
  UiaRect ScreenRect(const CControlUI& control) const;
  // A neighbour in the exposed list, or a child of the root; null when none.
  IRawElementProviderFragment* Neighbour(CControlUI* from, NavigateDirection direction);
  // Queues the click for the message loop; the client's call returns first.
  HRESULT QueueClick(ControlProvider* provider);

  void ClientArrived();
  // Catches up from the message loop: the controls change in the middle of
  // the program's own work (a layout pending, a focus moving), and a client
  // answering an event must find them settled.
  void OnTreeChanged();

 private:
  static LRESULT CALLBACK InvokeWindowProc(::HWND window, UINT msg, ::WPARAM wparam,
                                           ::LPARAM lparam);
  bool EnsureInvokeWindow();
  void RunOneClick();
  void Sync();
  void Raise(ControlProvider* provider, PROPERTYID property, VARIANT was, VARIANT now);

  const ::HWND hwnd_;
  NativeWindowHost* host_;
  RootProvider* root_;                                 // one reference
  std::map<CControlUI*, ControlProvider*> providers_;  // one reference each
  std::vector<CControlUI*> announced_children_;
  bool client_seen_ = false;
  int next_runtime_id_ = 1;
  ::HWND invoke_window_ = nullptr;  // runs clicks and catch-ups, made when a client comes
  bool sync_posted_ = false;
  bool syncing_ = false;
  std::mutex pending_mutex_;
  std::deque<ControlProvider*> pending_clicks_;  // one reference each
};

// On the tree's own window: WM_USER + 1 and + 2.
constexpr UINT kRunClickMessage = 0x0400 + 1;
constexpr UINT kSyncMessage = 0x0400 + 2;
constexpr wchar_t kInvokeWindowClass[] = L"PeloraUiaInvoke";

// ---- ControlProvider

HRESULT ControlProvider::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IRawElementProviderSimple) {
    *out = static_cast<IRawElementProviderSimple*>(this);
  } else if (iid == IID_IRawElementProviderFragment) {
    *out = static_cast<IRawElementProviderFragment*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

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

// The pattern objects: each holds its control's provider and asks it.
template <class Interface, const GUID& kIid>
class PatternObject : public ComObject<Interface> {
 public:
  explicit PatternObject(ControlProvider* owner) : owner_(owner) { owner_->AddRef(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != kIid) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    this->AddRef();
    return S_OK;
  }

 protected:
  ~PatternObject() override { owner_->Release(); }
  ControlProvider* const owner_;
};

class InvokePattern final : public PatternObject<UiaInvokeProvider, kIidInvokeProvider> {
 public:
  using PatternObject::PatternObject;
  HRESULT STDMETHODCALLTYPE Invoke() override { return owner_->Invoke(); }
};

class RangeValuePattern final
    : public PatternObject<UiaRangeValueProvider, kIidRangeValueProvider> {
 public:
  using PatternObject::PatternObject;
  // The bar shows progress: nothing outside sets it.
  HRESULT STDMETHODCALLTYPE SetValue(double value) override {
    (void)value;
    return Progress() != nullptr ? kInvalidOperation : kNotAvailable;
  }
  HRESULT STDMETHODCALLTYPE get_Value(double* out) override {
    return Read(out, [](const CProgressUI& bar) { return bar.GetValue(); });
  }
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = TRUE;
    return Progress() != nullptr ? S_OK : kNotAvailable;
  }
  HRESULT STDMETHODCALLTYPE get_Maximum(double* out) override {
    return Read(out, [](const CProgressUI& bar) { return bar.GetMaxValue(); });
  }
  HRESULT STDMETHODCALLTYPE get_Minimum(double* out) override {
    return Read(out, [](const CProgressUI& bar) { return bar.GetMinValue(); });
  }
  HRESULT STDMETHODCALLTYPE get_LargeChange(double* out) override {
    return Read(out, [](const CProgressUI&) { return 0; });
  }
  HRESULT STDMETHODCALLTYPE get_SmallChange(double* out) override {
    return Read(out, [](const CProgressUI&) { return 0; });
  }

 private:
  const CProgressUI* Progress() const {
    return dynamic_cast<const CProgressUI*>(owner_->Control());
  }
  template <class Getter>
  HRESULT Read(double* out, Getter getter) const {
    if (out == nullptr) return E_INVALIDARG;
    *out = 0;
    const CProgressUI* bar = Progress();
    if (bar == nullptr) return kNotAvailable;
    *out = getter(*bar);
    return S_OK;
  }
};

class ValuePattern final : public PatternObject<UiaValueProvider, kIidValueProvider> {
 public:
  using PatternObject::PatternObject;
  // Only a field without a native box gets here: the box is where text is typed.
  HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) override {
    (void)value;
    return owner_->Control() != nullptr ? kInvalidOperation : kNotAvailable;
  }
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    const CControlUI* control = owner_->Control();
    if (control == nullptr) return kNotAvailable;
    *out = ToBstr(control->GetText());
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = TRUE;
    return owner_->Control() != nullptr ? S_OK : kNotAvailable;
  }
};

HRESULT ControlProvider::GetPatternProvider(PATTERNID pattern, IUnknown** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (Control() == nullptr) return kNotAvailable;
  if (pattern == UIA_InvokePatternId && role_ == Role::kButton) {
    *out = new InvokePattern(this);
  } else if (pattern == UIA_RangeValuePatternId && role_ == Role::kProgressBar) {
    *out = new RangeValuePattern(this);
  } else if (pattern == UIA_ValuePatternId && role_ == Role::kEdit) {
    *out = new ValuePattern(this);
  }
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
      SetText(out, control->GetName());
      break;
    case UIA_ClassNamePropertyId:
      SetText(out, std::string(control->GetClass()));
      break;
    case UIA_IsEnabledPropertyId:
      SetBool(out, control->IsEnabled());
      break;
    case UIA_IsKeyboardFocusablePropertyId:
      SetBool(out, (role_ == Role::kButton || role_ == Role::kEdit) && control->IsFocusable());
      break;
    case UIA_HasKeyboardFocusPropertyId:
      SetBool(out, tree_->HasKeyboardFocus(*control));
      break;
    case UIA_IsOffscreenPropertyId:
      SetBool(out, tree_->IsOffscreen(*control));
      break;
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
    case NavigateDirection_Parent: {
      RootProvider* root = tree_->Root();
      root->AddRef();
      *out = root;
      return S_OK;
    }
    case NavigateDirection_NextSibling:
    case NavigateDirection_PreviousSibling:
      *out = tree_->Neighbour(control, direction);
      return S_OK;
    case NavigateDirection_FirstChild:
    case NavigateDirection_LastChild:
      return S_OK;  // the controls are leaves
  }
  return E_INVALIDARG;
}

SAFEARRAY* MakeRuntimeId(int id) {
  SAFEARRAY* array = ::SafeArrayCreateVector(VT_I4, 0, 2);
  if (array == nullptr) return nullptr;
  const LONG parts[2] = {kAppendRuntimeId, id};
  for (LONG i = 0; i < 2; ++i) {
    LONG part = parts[i];
    if (FAILED(::SafeArrayPutElement(array, &i, &part))) {
      ::SafeArrayDestroy(array);
      return nullptr;
    }
  }
  return array;
}

HRESULT ControlProvider::GetRuntimeId(SAFEARRAY** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (Control() == nullptr) return kNotAvailable;
  *out = MakeRuntimeId(runtime_id_);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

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
  if (manager == nullptr || !manager->SetFocus(control)) return kNotEnabled;
  return S_OK;
}

HRESULT ControlProvider::get_FragmentRoot(IRawElementProviderFragmentRoot** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (Control() == nullptr) return kNotAvailable;
  RootProvider* root = tree_->Root();
  root->AddRef();
  *out = root;
  return S_OK;
}

HRESULT ControlProvider::Invoke() {
  CControlUI* control = Control();
  if (control == nullptr) return kNotAvailable;
  // A hidden button takes no clicks either.
  CPaintManagerUI* manager = control->GetManager();
  if (!control->IsEnabled() || manager == nullptr || !manager->IsShown(control)) return kNotEnabled;
  return tree_->QueueClick(this);
}

void ControlProvider::RunClick() {
  CControlUI* control = Control();
  if (control == nullptr) return;
  // Raised first: the click may end the window and this provider's tree with it.
  if (Api().raise_automation_event != nullptr && Api().Listening()) {
    Api().raise_automation_event(this, kInvokedEvent);
  }
  control->Activate();
}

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

// ---- RootProvider

HRESULT RootProvider::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IRawElementProviderSimple) {
    *out = static_cast<IRawElementProviderSimple*>(this);
  } else if (iid == IID_IRawElementProviderFragment) {
    *out = static_cast<IRawElementProviderFragment*>(this);
  } else if (iid == IID_IRawElementProviderFragmentRoot) {
    *out = static_cast<IRawElementProviderFragmentRoot*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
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
    if (length > 0) {
      std::wstring title(static_cast<size_t>(length) + 1, L'\0');
      const int copied = ::GetWindowTextW(tree_->Hwnd(), title.data(), length + 1);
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
    case NavigateDirection_FirstChild:
    case NavigateDirection_LastChild:
      *out = tree_->Neighbour(nullptr, direction);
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

HRESULT RootProvider::get_FragmentRoot(IRawElementProviderFragmentRoot** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (tree_ == nullptr) return kNotAvailable;
  *out = this;
  AddRef();
  return S_OK;
}

HRESULT RootProvider::ElementProviderFromPoint(double x, double y,
                                               IRawElementProviderFragment** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (tree_ == nullptr) return kNotAvailable;
  CPaintManagerUI* manager = tree_->Manager();
  POINT point{static_cast<LONG>(x), static_cast<LONG>(y)};
  RECT client{};
  if (manager == nullptr || !::ScreenToClient(tree_->Hwnd(), &point) ||
      !::GetClientRect(tree_->Hwnd(), &client) || !::PtInRect(&client, point)) {
    return S_OK;
  }
  const double scale = std::max(manager->GetScale(), 1);
  const double layout_x = point.x / scale;
  const double layout_y = point.y / scale;
  // Layout order puts what is drawn on top last.
  const std::vector<CControlUI*> exposed = tree_->Exposed();
  for (auto it = exposed.rbegin(); it != exposed.rend(); ++it) {
    if (!(*it)->GetPos().Contains(layout_x, layout_y)) continue;
    ControlProvider* provider = tree_->ProviderFor(*it);
    provider->AddRef();
    *out = provider;
    return S_OK;
  }
  AddRef();
  *out = this;
  return S_OK;
}

HRESULT RootProvider::GetFocus(IRawElementProviderFragment** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (tree_ == nullptr) return kNotAvailable;
  CPaintManagerUI* manager = tree_->Manager();
  CControlUI* focus = manager != nullptr ? manager->GetFocus() : nullptr;
  if (focus == nullptr || RoleOf(*focus) == Role::kNone || !manager->IsShown(focus)) return S_OK;
  ControlProvider* provider = tree_->ProviderFor(focus);
  provider->AddRef();
  *out = provider;
  return S_OK;
}

// ---- Tree

Tree::Tree(::HWND hwnd, NativeWindowHost& host)
    : hwnd_(hwnd), host_(&host), root_(new RootProvider(*this)) {}

Tree::~Tree() {
  const UiaApi& api = Api();
  if (invoke_window_ != nullptr) {
    ::SetWindowLongPtrW(invoke_window_, GWLP_USERDATA, 0);
    ::DestroyWindow(invoke_window_);
    invoke_window_ = nullptr;
  }
  std::deque<ControlProvider*> pending;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending.swap(pending_clicks_);
  }
  for (ControlProvider* provider : pending) provider->Release();
  // Clients may hold any of them: they turn defunct, and UI Automation lets go.
  for (auto& [control, provider] : providers_) {
    provider->Detach();
    if (api.disconnect_provider != nullptr) api.disconnect_provider(provider);
    provider->Release();
  }
  providers_.clear();
  root_->Detach();
  if (api.disconnect_provider != nullptr) api.disconnect_provider(root_);
  root_->Release();
  root_ = nullptr;
  // The window no longer answers for its providers.
  if (client_seen_ && api.return_raw_element_provider != nullptr) {
    api.return_raw_element_provider(hwnd_, 0, 0, nullptr);
  }
  host_ = nullptr;
}

CPaintManagerUI* Tree::Manager() const {
  return host_ != nullptr ? host_->GetControlTree() : nullptr;
}

std::vector<CControlUI*> Tree::Exposed() const {
  CPaintManagerUI* manager = Manager();
  if (manager == nullptr) return {};
  manager->UpdateLayoutIfNeeded();
  std::vector<CControlUI*> shown = manager->GetShownControls();
  shown.erase(std::remove_if(shown.begin(), shown.end(),
                             [](CControlUI* control) { return RoleOf(*control) == Role::kNone; }),
              shown.end());
  return shown;
}

bool Tree::Owns(const CControlUI* control) const {
  CPaintManagerUI* manager = Manager();
  CControlUI* root = manager != nullptr ? manager->GetRoot() : nullptr;
  if (root == nullptr || control == nullptr) return false;
  bool found = false;
  root->ForEach([&](CControlUI& each) { found = found || &each == control; });
  return found;
}

std::uint64_t Tree::Generation() const {
  CPaintManagerUI* manager = Manager();
  return manager != nullptr ? manager->GetLayoutGeneration() : 0;
}

ControlProvider* Tree::ProviderFor(CControlUI* control) {
  auto found = providers_.find(control);
  if (found != providers_.end()) {
    if (found->second->Generation() == Generation()) return found->second;
    // A control of an older layout at the same address: its provider goes defunct.
    found->second->Detach();
    if (Api().disconnect_provider != nullptr) Api().disconnect_provider(found->second);
    found->second->Release();
    providers_.erase(found);
  }
  auto* provider =
      new ControlProvider(*this, *control, Generation(), RoleOf(*control), next_runtime_id_++);
  provider->Announced() = provider->Observe();
  providers_.emplace(control, provider);
  return provider;
}

bool Tree::IsOffscreen(const CControlUI& control) const {
  CPaintManagerUI* manager = Manager();
  if (manager == nullptr || !manager->IsShown(&control)) return true;
  return !::IsWindowVisible(hwnd_) || ::IsIconic(hwnd_);
}

bool Tree::HasKeyboardFocus(const CControlUI& control) const {
  // The drawn focus counts only while the window has the keyboard.
  CPaintManagerUI* manager = Manager();
  return manager != nullptr && manager->GetFocus() == &control && manager->IsShown(&control) &&
         ::GetFocus() == hwnd_;
}

UiaRect Tree::ScreenRect(const CControlUI& control) const {
  CPaintManagerUI* manager = Manager();
  if (manager == nullptr || !manager->IsShown(&control)) return UiaRect{};
  const int scale = std::max(manager->GetScale(), 1);
  const UiRect& pos = control.GetPos();
  POINT origin{0, 0};
  if (!::ClientToScreen(hwnd_, &origin)) return UiaRect{};
  return UiaRect{static_cast<double>(origin.x + pos.left * scale),
                 static_cast<double>(origin.y + pos.top * scale),
                 static_cast<double>(pos.width() * scale),
                 static_cast<double>(pos.height() * scale)};
}

IRawElementProviderFragment* Tree::Neighbour(CControlUI* from, NavigateDirection direction) {
  const std::vector<CControlUI*> exposed = Exposed();
  CControlUI* target = nullptr;
  if (direction == NavigateDirection_FirstChild && !exposed.empty()) target = exposed.front();
  if (direction == NavigateDirection_LastChild && !exposed.empty()) target = exposed.back();
  if (direction == NavigateDirection_NextSibling ||
      direction == NavigateDirection_PreviousSibling) {
    // A control no longer shown has left the list, and its neighbours with it.
    const auto at = std::find(exposed.begin(), exposed.end(), from);
    if (at != exposed.end()) {
      if (direction == NavigateDirection_NextSibling && at + 1 != exposed.end()) target = *(at + 1);
      if (direction == NavigateDirection_PreviousSibling && at != exposed.begin()) {
        target = *(at - 1);
      }
    }
  }
  if (target == nullptr) return nullptr;
  ControlProvider* provider = ProviderFor(target);
  provider->AddRef();
  return provider;
}

bool Tree::EnsureInvokeWindow() {
  if (invoke_window_ != nullptr) return true;
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&kInvokeWindowClass), &module);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = InvokeWindowProc;
  window_class.hInstance = module;
  window_class.lpszClassName = kInvokeWindowClass;
  // A second tree finds the class registered already.
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return false;
  }
  // Message-only: never shown, never enumerated, gone with the tree.
  invoke_window_ = ::CreateWindowExW(0, kInvokeWindowClass, L"", 0, 0, 0, 0, 0, kMessageOnlyParent,
                                     nullptr, module, nullptr);
  if (invoke_window_ == nullptr) return false;
  ::SetWindowLongPtrW(invoke_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return true;
}

HRESULT Tree::QueueClick(ControlProvider* provider) {
  if (invoke_window_ == nullptr) return E_FAIL;  // made on the UI thread when a client came
  provider->AddRef();
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_clicks_.push_back(provider);
  }
  if (::PostMessageW(invoke_window_, kRunClickMessage, 0, 0)) return S_OK;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_clicks_.pop_back();
  }
  provider->Release();
  return E_FAIL;
}

LRESULT CALLBACK Tree::InvokeWindowProc(::HWND window, UINT msg, ::WPARAM wparam, ::LPARAM lparam) {
  if (msg != kRunClickMessage && msg != kSyncMessage) {
    return ::DefWindowProcW(window, msg, wparam, lparam);
  }
  auto* tree = reinterpret_cast<Tree*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tree == nullptr) return 0;
  if (msg == kRunClickMessage) {
    tree->RunOneClick();
  } else {
    tree->sync_posted_ = false;
    tree->Sync();
  }
  return 0;
}

void Tree::RunOneClick() {
  ControlProvider* provider = nullptr;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (pending_clicks_.empty()) return;
    provider = pending_clicks_.front();
    pending_clicks_.pop_front();
  }
  // The click may destroy the window and this tree: only the provider's own
  // reference is used after it.
  provider->RunClick();
  provider->Release();
}

void Tree::ClientArrived() {
  if (client_seen_) return;
  client_seen_ = true;
  EnsureInvokeWindow();
  announced_children_ = Exposed();
}

void Tree::Raise(ControlProvider* provider, PROPERTYID property, VARIANT was, VARIANT now) {
  if (Api().raise_property_changed_event != nullptr) {
    Api().raise_property_changed_event(provider, property, was, now);
  }
  ::VariantClear(&was);
  ::VariantClear(&now);
}

void Tree::OnTreeChanged() {
  // Without a client there is no one to tell; one catch-up serves many changes.
  if (host_ == nullptr || !client_seen_ || invoke_window_ == nullptr || sync_posted_) return;
  sync_posted_ = ::PostMessageW(invoke_window_, kSyncMessage, 0, 0) != FALSE;
}

void Tree::Sync() {
  if (host_ == nullptr) return;
  // An event's client may pump messages: a catch-up inside one comes again later.
  if (syncing_) {
    OnTreeChanged();
    return;
  }
  syncing_ = true;
  // Providers of controls that left the tree (a layout loaded anew) turn defunct.
  for (auto it = providers_.begin(); it != providers_.end();) {
    if (it->second->Generation() == Generation() && Owns(it->first)) {
      ++it;
      continue;
    }
    it->second->Detach();
    if (Api().disconnect_provider != nullptr) Api().disconnect_provider(it->second);
    it->second->Release();
    it = providers_.erase(it);
  }
  const std::vector<CControlUI*> now = Exposed();
  const bool listening = Api().Listening();
  if (now != announced_children_ && listening && Api().raise_structure_changed_event != nullptr) {
    Api().raise_structure_changed_event(root_, kChildrenInvalidated, nullptr, 0);
  }
  announced_children_ = now;
  // A control that takes the focus is announced even if no client asked for it yet.
  CPaintManagerUI* manager = Manager();
  CControlUI* focus = manager != nullptr ? manager->GetFocus() : nullptr;
  if (focus != nullptr && RoleOf(*focus) != Role::kNone && providers_.count(focus) == 0) {
    ProviderFor(focus)->Announced().focused = false;
  }
  for (auto& [control, provider] : providers_) {
    const Observed seen = provider->Observe();
    const Observed was = provider->Announced();
    // Stored first: a client answering an event reads the new state.
    provider->Announced() = seen;
    if (!listening) continue;
    if (seen.name != was.name) {
      VARIANT before{}, after{};
      SetText(&before, was.name);
      SetText(&after, seen.name);
      Raise(provider, UIA_NamePropertyId, before, after);
    }
    if (seen.enabled != was.enabled) {
      VARIANT before{}, after{};
      SetBool(&before, was.enabled);
      SetBool(&after, seen.enabled);
      Raise(provider, UIA_IsEnabledPropertyId, before, after);
    }
    if (seen.offscreen != was.offscreen) {
      VARIANT before{}, after{};
      SetBool(&before, was.offscreen);
      SetBool(&after, seen.offscreen);
      Raise(provider, UIA_IsOffscreenPropertyId, before, after);
    }
    if (seen.range_value != was.range_value && provider->GetRole() == Role::kProgressBar) {
      VARIANT before{}, after{};
      before.vt = after.vt = VT_R8;
      before.dblVal = was.range_value;
      after.dblVal = seen.range_value;
      Raise(provider, UIA_RangeValueValuePropertyId, before, after);
    }
    if (seen.text_value != was.text_value && provider->GetRole() == Role::kEdit) {
      VARIANT before{}, after{};
      SetText(&before, was.text_value);
      SetText(&after, seen.text_value);
      Raise(provider, UIA_ValueValuePropertyId, before, after);
    }
    if (seen.focused && !was.focused && Api().raise_automation_event != nullptr) {
      Api().raise_automation_event(provider, kFocusChangedEvent);
    }
  }
  syncing_ = false;
}

}  // namespace

class Win32AccessibleTree::Impl {
 public:
  Impl(::HWND hwnd, NativeWindowHost& host) : tree(hwnd, host) {}
  Tree tree;
};

Win32AccessibleTree::Win32AccessibleTree(::HWND hwnd, NativeWindowHost& host)
    : impl_(std::make_unique<Impl>(hwnd, host)) {}

Win32AccessibleTree::~Win32AccessibleTree() = default;

bool Win32AccessibleTree::OnGetObject(WPARAM wparam, LPARAM lparam, LRESULT* result) {
  // The object id is a 32-bit value however lParam was widened.
  if (result == nullptr || static_cast<LONG>(static_cast<DWORD>(lparam)) != kRootObjectId) {
    return false;
  }
  const UiaApi& api = Api();
  if (api.return_raw_element_provider == nullptr) return false;
  impl_->tree.ClientArrived();
  *result = api.return_raw_element_provider(impl_->tree.Hwnd(), wparam, lparam, impl_->tree.Root());
  return true;
}

void Win32AccessibleTree::OnTreeChanged() {
  impl_->tree.OnTreeChanged();
}

IRawElementProviderFragmentRoot* Win32AccessibleTree::GetRoot() {
  impl_->tree.ClientArrived();
  RootProvider* root = impl_->tree.Root();
  root->AddRef();
  return root;
}

}  // namespace ui
