/*
 * Gives a toolkit window its life cycle on top of a backend's NativeWindow. Create makes the
 * native window, registers the object with MessageDispatcher for a handle and calls OnCreate;
 * DestroyNative undoes this in reverse and is where closing by message or by call ends up. A
 * handle other than 0 means the window is up, and owners are kept as handles and looked up at each
 * use, since either side may go first.
 */
#include "ui/window_wnd.h"

#include <algorithm>

#include "ui/message_dispatcher.h"
#include "ui/paint_manager.h"
#include "ui/toolkit.h"

namespace ui {

CWindowWnd::CWindowWnd() = default;

// Windows still owned are whole objects and get their normal destruction. For this one no virtual
// hook is called.
CWindowWnd::~CWindowWnd() {
  // A window object dying with its native window still up takes the native
  // window along; its final message is not delivered to a half-destroyed object.
  if (hwnd_ != 0) {
    for (HWND owned : MessageDispatcher::Instance().OwnedWindows(hwnd_)) {
      if (CWindowWnd* window = MessageDispatcher::Instance().Lookup(owned)) window->DestroyWindow();
    }
    MessageDispatcher::Instance().Unregister(hwnd_);
    hwnd_ = 0;
    native_.reset();
  }
}

HWND CWindowWnd::Create(HWND parent, const std::string& title, UINT style, UINT ex_style, int x,
                        int y, int cx, int cy) {
  (void)ex_style;
  Backend* backend = Toolkit::GetBackend();
  // One native window at a time; after destruction Create may be called again.
  if (backend == nullptr || hwnd_ != 0) return 0;
  MessageDispatcher& dispatcher = MessageDispatcher::Instance();
  CWindowWnd* owner = dispatcher.Lookup(parent);
  // A parent the dispatcher does not know counts as no owner.
  owner_ = owner != nullptr ? parent : 0;
  NativeWindowSpec spec{GetWindowClassName(), title, x, y,
                        UiSize{std::max(cx, 1), std::max(cy, 1)}};
  native_ = backend->CreateNativeWindow(
      *this, owner != nullptr ? owner->GetNativeWindow() : nullptr, spec);
  if (!native_) return 0;
  // Before OnCreate, so that code there can already use the handle.
  hwnd_ = dispatcher.Register(this, owner_);
  input_enabled_ = true;
  modal_result_ = 0;
  OnCreate();
  // OnCreate may have destroyed the window again; then it is not shown and the result is 0.
  if ((style & WS_VISIBLE) != 0 && hwnd_ != 0) ShowWindow(true, true);
  return hwnd_;
}

void* CWindowWnd::GetNativeHandle() const {
  return native_ ? native_->GetNativeHandle() : nullptr;
}

// Changes only the toolkit's flag, which the input handlers check. SetModalFor is what blocks the
// owner in the system.
void CWindowWnd::EnableWindow(bool enable) {
  input_enabled_ = enable;
  if (CPaintManagerUI* tree = GetControlTree()) tree->SetFocusRingShown(enable);
}

bool CWindowWnd::IsWindowVisible() const {
  return native_ && native_->IsShown();
}

void CWindowWnd::SetIcon(int resource_id) {
  if (native_) native_->SetIcon(resource_id);
}

void CWindowWnd::CenterWindow() {
  if (!native_) return;
  const UiRect frame = native_->GetFrame();
  const UiRect work = native_->GetWorkArea();
  UiRect area = work;
  CWindowWnd* owner = MessageDispatcher::Instance().Lookup(owner_);
  if (owner != nullptr && owner->IsWindowVisible()) area = owner->native_->GetFrame();
  // An owner from 1800 to 2200 and a frame 300 wide give 1850; on a work area ending at 1920 the
  // clamp brings that back to 1620.
  int x = area.left + (area.width() - frame.width()) / 2;
  int y = area.top + (area.height() - frame.height()) / 2;
  // Keep the window on the work area even when the owner hangs off it.
  x = std::clamp(x, work.left, std::max(work.left, work.right - frame.width()));
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. A window taller than the work area starts at its top.
  y = std::clamp(y, work.top, std::max(work.top, work.bottom - frame.height()));
  native_->Move(x, y);
}

void CWindowWnd::ShowWindow(bool show, bool take_focus) {
  if (!native_) return;
  if (show) OnBeforeShow();
  // Tested again because a "windowinit" handler may have destroyed the window.
  if (native_) native_->Show(show, take_focus);
}

// Blocks in a nested loop until the handle is no longer a window. Close(7) that reaches the
// default handling becomes DestroyNative(7), and 7 is returned. The object itself must outlive the
// call, since modal_result_ is read at the end.
UINT CWindowWnd::ShowModal() {
  if (hwnd_ == 0) return 0;
  const HWND self = hwnd_;
  const HWND owner_hwnd = owner_;
  MessageDispatcher& dispatcher = MessageDispatcher::Instance();
  CWindowWnd* owner = dispatcher.Lookup(owner_hwnd);
  if (owner != nullptr) {
    owner->EnableWindow(false);
    native_->SetModalFor(owner->GetNativeWindow(), true);
  }
  modal_result_ = 0;
  ShowWindow(true, true);
  Backend* backend = Toolkit::GetBackend();
  backend->OnModalRun(*this);
  backend->RunUntil([self] { return !IsWindow(self); });
  // The owner may have gone meanwhile (it takes this window along).
  if (CWindowWnd* still_owner = dispatcher.Lookup(owner_hwnd)) {
    still_owner->EnableWindow(true);
    if (still_owner->native_ && still_owner->native_->IsShown()) still_owner->native_->Activate();
  }
  return modal_result_;
}

// Posted, so the calling handler finishes before the window goes; DestroyWindow acts at once.
void CWindowWnd::Close(UINT code) {
  PostMessage(WM_CLOSE, code, 0);
}

void CWindowWnd::DestroyWindow() {
  DestroyNative(0);
}

bool CWindowWnd::PostMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  return MessageDispatcher::Instance().Post(hwnd_, msg, wparam, lparam);
}

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (hwnd_ == 0) return 0;
  return HandleMessage(msg, wparam, lparam);
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  (void)lparam;
  if (msg == WM_CLOSE) {
    DestroyNative(static_cast<UINT>(wparam));
  } else if (msg == WM_SYSCOMMAND && wparam == SC_MINIMIZE) {
    if (native_) native_->Minimize();
  }
  return 0;
}

bool CWindowWnd::OnNativeKey(WPARAM virtual_key, bool shift) {
  // Reported as consumed, so the system does nothing with the key either.
  if (!input_enabled_) return true;
  return SendMessage(WM_KEYDOWN, virtual_key, shift ? MK_SHIFT : 0) != 0;
}

void CWindowWnd::OnNativeCloseRequest() {
  // Ignored while disabled, for instance under a modal window.
  if (input_enabled_) SendMessage(WM_CLOSE, 0, 0);
}

void CWindowWnd::DestroyNative(UINT result) {
  if (hwnd_ == 0) return;
  const HWND hwnd = hwnd_;
  MessageDispatcher& dispatcher = MessageDispatcher::Instance();
  // Owned windows go first; their modal runs end with 0.
  for (HWND owned : dispatcher.OwnedWindows(hwnd)) {
    // Looked up one by one, as destroying one window may have taken another from the list with it.
    if (CWindowWnd* window = dispatcher.Lookup(owned)) window->DestroyNative(0);
  }
  modal_result_ = result;
  // The native window and the handle are both still valid in this hook.
  OnDestroying();
  dispatcher.Unregister(hwnd);
  // From here a ShowModal loop waiting for this handle can end.
  hwnd_ = 0;
  // The owner gets its input back before this window disappears (on Windows
  // the system then hands the activation back to it).
  if (CWindowWnd* owner = dispatcher.Lookup(owner_)) {
    owner->EnableWindow(true);
    if (native_) native_->SetModalFor(owner->GetNativeWindow(), false);
  }
  native_.reset();
  // Gets the saved handle, as hwnd_ is already 0.
  OnFinalMessage(hwnd);
}

}  // namespace ui
