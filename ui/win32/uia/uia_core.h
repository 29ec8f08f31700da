#pragma once

// What the UI Automation providers share, and what a test walking them needs:
// the pattern interfaces and ids MinGW-w64's headers leave out, the provider
// classes and the tree behind one window. Include after the toolkit's
// headers (see ui/win32/win32_api.h).
#include "ui/backend.h"
#include "ui/win32/win32_api.h"

// uiautomationcore.h only: MinGW's uiautomationcoreapi.h does not compile as
// C++ (a parameter named "new"); its functions are looked up at run time.
#include <oleauto.h>
#include <uiautomationclient.h>
#include <uiautomationcore.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/com_ptr.h"
#include "platform/win/unique_window.h"

// COM objects die through Release, never through a base pointer: the
// interfaces' non-virtual destructors are as COM defines them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace ui {

class CControlUI;
class CPaintManagerUI;

// The pattern interfaces, as the Windows SDK declares them. Outside any
// anonymous namespace: clients call them from other modules.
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

namespace uia {

using platform::ComPtr;

inline constexpr GUID kIidInvokeProvider = {
    0x54fcb24b, 0xe18e, 0x47a2, {0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75, 0x99, 0xa2}};
inline constexpr GUID kIidValueProvider = {
    0xc7935180, 0x6fb3, 0x4201, {0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a}};
inline constexpr GUID kIidRangeValueProvider = {
    0x36dc7aef, 0x33e6, 0x4691, {0xaf, 0xe1, 0x2b, 0xe7, 0x27, 0x4b, 0x3d, 0x33}};

// Control types, events and structure changes.
inline constexpr int kButtonControlType = 50000;
inline constexpr int kEditControlType = 50004;
inline constexpr int kProgressBarControlType = 50012;
inline constexpr int kTextControlType = 50020;
inline constexpr int kWindowControlType = 50032;
inline constexpr EVENTID kFocusChangedEvent = 20005;
inline constexpr EVENTID kInvokedEvent = 20009;
inline constexpr int kChildrenInvalidated = 2;  // StructureChangeType_ChildrenInvalidated

// From uiautomationcoreapi.h, which cannot be included.
inline constexpr HRESULT kNotEnabled = static_cast<HRESULT>(0x80040200);  // UIA_E_ELEMENTNOTENABLED
inline constexpr HRESULT kNotAvailable =
    static_cast<HRESULT>(0x80040201);  // UIA_E_ELEMENTNOTAVAILABLE
inline constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x80040204);  // UIA_E_NOTSUPPORTED
inline constexpr HRESULT kInvalidOperation =
    static_cast<HRESULT>(0x80131509);       // UIA_E_INVALIDOPERATION
inline constexpr int kAppendRuntimeId = 3;  // UiaAppendRuntimeId
inline constexpr LONG kRootObjectId = -25;  // UiaRootObjectId

// UIAutomationCore.dll's entry points, looked up once from the system
// folder: MinGW has no import library for it. A missing one means no client
// can be reached.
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
const UiaApi& Api();

enum class Role { kNone, kButton, kProgressBar, kText, kEdit };
// The same choice as ATK's on Linux (GtkControlAccessible::RoleOf).
Role RoleOf(const CControlUI& control);
int ControlTypeOf(Role role);

BSTR ToBstr(const std::string& utf8);
void SetBool(VARIANT* out, bool value);
void SetInt(VARIANT* out, int value);
// An empty text stays VT_EMPTY: UI Automation then supplies its default.
void SetText(VARIANT* out, const std::string& value);
// {UiaAppendRuntimeId, id}; null when out of memory.
SAFEARRAY* MakeRuntimeId(int id);

// A COM object's reference count over its interfaces, the object deleted
// when the count reaches zero. It starts at one: the maker adopts it
// (ComPtr::Adopt).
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
  // QueryInterface's answer: `as` (this object seen as the interface asked
  // for) with a new reference, or E_NOINTERFACE when it is null.
  template <class Interface>
  HRESULT Answer(Interface* as, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = platform::NewReference(as);
    return as != nullptr ? S_OK : E_NOINTERFACE;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

class Tree;

// What clients were last told of a control, so each change is raised once.
struct Observed {
  std::string name;
  bool enabled = false;
  bool offscreen = true;
  bool focused = false;
  int range_value = 0;
  std::string text_value;
};

// One drawn control a client sees: a fragment under the window's root.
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

// The window's own fragment: the root of the controls' fragments.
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

// The pattern object `pattern` of the provider's control, for its role;
// empty when the role has no such pattern.
ComPtr<IUnknown> MakePattern(ControlProvider& owner, PATTERNID pattern);

// The tree behind one window: the providers made so far, one per control,
// and what the clients were last told.
class Tree {
 public:
  Tree(::HWND hwnd, NativeWindowHost& host);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  ::HWND Hwnd() const { return hwnd_; }
  RootProvider* Root() const { return root_.get(); }
  CPaintManagerUI* Manager() const;
  // The shown controls a client sees, in layout order.
  std::vector<CControlUI*> Exposed() const;
  // Whether the control still belongs to the window's control tree.
  bool Owns(const CControlUI* control) const;
  // The layout generation of the window's control tree now.
  std::uint64_t Generation() const;
  // The control's provider (held by the tree), made on first use.
  ControlProvider* ProviderFor(CControlUI* control);
  bool IsOffscreen(const CControlUI& control) const;
  bool HasKeyboardFocus(const CControlUI& control) const;
  // The control's box on the screen; empty when it is not shown.
  UiaRect ScreenRect(const CControlUI& control) const;
  // A neighbour in the exposed list, or a child of the root; empty when none.
  ComPtr<IRawElementProviderFragment> Neighbour(CControlUI* from, NavigateDirection direction);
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
  // The provider turns defunct: clients holding it get UIA_E_ELEMENTNOTAVAILABLE.
  static void Disconnect(ControlProvider* provider);

  const ::HWND hwnd_;
  NativeWindowHost* host_;
  ComPtr<RootProvider> root_;
  std::map<CControlUI*, ComPtr<ControlProvider>> providers_;
  std::vector<CControlUI*> announced_children_;
  bool client_seen_ = false;
  int next_runtime_id_ = 1;
  platform::UniqueWindow invoke_window_;  // runs clicks and catch-ups, made when a client comes
  bool sync_posted_ = false;
  bool syncing_ = false;
  std::mutex pending_mutex_;
  std::deque<ComPtr<ControlProvider>> pending_clicks_;
};

}  // namespace uia
}  // namespace ui

#pragma GCC diagnostic pop
