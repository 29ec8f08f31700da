// The toolkit's headers come before ui/win32/win32_api.h (windows.h), which
// ui/win32/uia/uia_core.h includes.
// clang-format off
#include "ui/control.h"
#include "ui/paint_manager.h"
#include "ui/win32/uia/uia_core.h"
// clang-format on

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace ui::uia {

namespace {

// On the tree's own window: WM_USER + 1 and + 2.
constexpr UINT kRunClickMessage = 0x0400 + 1;
constexpr UINT kSyncMessage = 0x0400 + 2;
constexpr wchar_t kInvokeWindowClass[] = L"PeloraUiaInvoke";
// HWND_MESSAGE, whose macro would name the toolkit's HWND inside namespace ui.
const ::HWND kMessageOnlyParent = reinterpret_cast<::HWND>(static_cast<LONG_PTR>(-3));

}  // namespace

Tree::Tree(::HWND hwnd, NativeWindowHost& host)
    : hwnd_(hwnd), host_(&host), root_(ComPtr<RootProvider>::Adopt(new RootProvider(*this))) {}

Tree::~Tree() {
  const UiaApi& api = Api();
  if (invoke_window_) {
    ::SetWindowLongPtrW(invoke_window_.get(), GWLP_USERDATA, 0);
    invoke_window_.reset();
  }
  std::deque<ComPtr<ControlProvider>> pending;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending.swap(pending_clicks_);
  }
  pending.clear();
  // Clients may hold any of them: they turn defunct, and UI Automation lets go.
  for (auto& [control, provider] : providers_) Disconnect(provider.get());
  providers_.clear();
  root_->Detach();
  if (api.disconnect_provider != nullptr) api.disconnect_provider(root_.get());
  root_.reset();
  // The window no longer answers for its providers.
  if (client_seen_ && api.return_raw_element_provider != nullptr) {
    api.return_raw_element_provider(hwnd_, 0, 0, nullptr);
  }
  host_ = nullptr;
}

void Tree::Disconnect(ControlProvider* provider) {
  provider->Detach();
  if (Api().disconnect_provider != nullptr) Api().disconnect_provider(provider);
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
    if (found->second->Generation() == Generation()) return found->second.get();
    // A control of an older layout at the same address: its provider goes defunct.
    Disconnect(found->second.get());
    providers_.erase(found);
  }
  auto provider = ComPtr<ControlProvider>::Adopt(
      new ControlProvider(*this, *control, Generation(), RoleOf(*control), next_runtime_id_++));
  provider->Announced() = provider->Observe();
  ControlProvider* made = provider.get();
  providers_.emplace(control, std::move(provider));
  return made;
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

ComPtr<IRawElementProviderFragment> Tree::Neighbour(CControlUI* from, NavigateDirection direction) {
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
  if (target == nullptr) return {};
  return ComPtr<IRawElementProviderFragment>::Share(ProviderFor(target));
}

bool Tree::EnsureInvokeWindow() {
  if (invoke_window_) return true;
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
  invoke_window_.reset(::CreateWindowExW(0, kInvokeWindowClass, L"", 0, 0, 0, 0, 0,
                                         kMessageOnlyParent, nullptr, module, nullptr));
  if (!invoke_window_) return false;
  ::SetWindowLongPtrW(invoke_window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return true;
}

HRESULT Tree::QueueClick(ControlProvider* provider) {
  if (!invoke_window_) return E_FAIL;  // made on the UI thread when a client came
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_clicks_.push_back(ComPtr<ControlProvider>::Share(provider));
  }
  if (::PostMessageW(invoke_window_.get(), kRunClickMessage, 0, 0)) return S_OK;
  std::lock_guard<std::mutex> lock(pending_mutex_);
  pending_clicks_.pop_back();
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
  ComPtr<ControlProvider> provider;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (pending_clicks_.empty()) return;
    provider = std::move(pending_clicks_.front());
    pending_clicks_.pop_front();
  }
  // The click may destroy the window and this tree: only the provider's own
  // reference is used after it.
  provider->RunClick();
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
  if (host_ == nullptr || !client_seen_ || !invoke_window_ || sync_posted_) return;
  sync_posted_ = ::PostMessageW(invoke_window_.get(), kSyncMessage, 0, 0) != FALSE;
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
    Disconnect(it->second.get());
    it = providers_.erase(it);
  }
  const std::vector<CControlUI*> now = Exposed();
  const bool listening = Api().Listening();
  if (now != announced_children_ && listening && Api().raise_structure_changed_event != nullptr) {
    Api().raise_structure_changed_event(root_.get(), kChildrenInvalidated, nullptr, 0);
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
      Raise(provider.get(), UIA_NamePropertyId, before, after);
    }
    if (seen.enabled != was.enabled) {
      VARIANT before{}, after{};
      SetBool(&before, was.enabled);
      SetBool(&after, seen.enabled);
      Raise(provider.get(), UIA_IsEnabledPropertyId, before, after);
    }
    if (seen.offscreen != was.offscreen) {
      VARIANT before{}, after{};
      SetBool(&before, was.offscreen);
      SetBool(&after, seen.offscreen);
      Raise(provider.get(), UIA_IsOffscreenPropertyId, before, after);
    }
    if (seen.range_value != was.range_value && provider->GetRole() == Role::kProgressBar) {
      VARIANT before{}, after{};
      before.vt = after.vt = VT_R8;
      before.dblVal = was.range_value;
      after.dblVal = seen.range_value;
      Raise(provider.get(), UIA_RangeValueValuePropertyId, before, after);
    }
    if (seen.text_value != was.text_value && provider->GetRole() == Role::kEdit) {
      VARIANT before{}, after{};
      SetText(&before, was.text_value);
      SetText(&after, seen.text_value);
      Raise(provider.get(), UIA_ValueValuePropertyId, before, after);
    }
    if (seen.focused && !was.focused && Api().raise_automation_event != nullptr) {
      Api().raise_automation_event(provider.get(), kFocusChangedEvent);
    }
  }
  syncing_ = false;
}

}  // namespace ui::uia
