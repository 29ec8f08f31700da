/*
 * Keeps the window table, the message queue and the quit state under one mutex. Posting appends to
 * the queue, then wakes both a waiting loop and the backend. Dispatching takes the front message
 * under the lock but calls the window after releasing it, so a handler can post, register or
 * destroy windows. A quit message reaches no window; it sets a flag that loops can read.
 */
#include "ui/message_dispatcher.h"

#include "ui/backend.h"
#include "ui/window_wnd.h"

namespace ui {

MessageDispatcher& MessageDispatcher::Instance() {
  static MessageDispatcher* dispatcher = new MessageDispatcher();  // used until exit
  return *dispatcher;
}

void MessageDispatcher::SetBackend(Backend* backend) {
  std::lock_guard lock(mutex_);
  backend_ = backend;
}

HWND MessageDispatcher::Register(CWindowWnd* window, HWND owner) {
  std::lock_guard lock(mutex_);
  // Handles only count up and are not reused, so a late message cannot reach a newer window. Zero
  // stays free to mean no window.
  const HWND hwnd = next_hwnd_++;
  windows_[hwnd] = Entry{window, owner};
  return hwnd;
}

void MessageDispatcher::Unregister(HWND hwnd) {
  std::lock_guard lock(mutex_);
  // Messages still queued for the handle stay there and are dropped when their turn comes.
  windows_.erase(hwnd);
}

bool MessageDispatcher::IsWindow(HWND hwnd) const {
  std::lock_guard lock(mutex_);
  return windows_.count(hwnd) != 0;
}

CWindowWnd* MessageDispatcher::Lookup(HWND hwnd) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second.window;
}

HWND MessageDispatcher::GetOwner(HWND hwnd) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? 0 : it->second.owner;
}

std::vector<HWND> MessageDispatcher::OwnedWindows(HWND hwnd) const {
  std::lock_guard lock(mutex_);
  std::vector<HWND> owned;
  // The map is sorted by handle and handles rise, which gives oldest first. The result is a copy,
  // so the caller may destroy windows while walking it.
  for (const auto& [handle, entry] : windows_) {
    if (entry.owner == hwnd) owned.push_back(handle);
  }
  return owned;
}

void MessageDispatcher::Enqueue(const Posted& posted) {
  Backend* backend = nullptr;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(posted);
    // Copied under the lock and called outside it, so WakeUp can call back into the dispatcher
    // without deadlock.
    backend = backend_;
  }
  queued_.notify_one();
  // One wake-up per message: each wake-up dispatches the queue's front, so
  // the order stays that of the queue however the wake-ups interleave.
  if (backend != nullptr) backend->WakeUp();
}

bool MessageDispatcher::Post(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // The window may go away between this check and its dispatch, which is why DispatchOne looks it
  // up again.
  if (!IsWindow(hwnd)) return false;
  Enqueue(Posted{hwnd, msg, wparam, lparam});
  return true;
}

void MessageDispatcher::PostQuit(int exit_code) {
  // Handle 0 is never registered, so this skips Post and its check. The quit waits behind messages
  // queued earlier.
  Enqueue(Posted{0, WM_QUIT, static_cast<WPARAM>(exit_code), 0});
}

bool MessageDispatcher::DispatchOne() {
  Posted posted;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    posted = queue_.front();
    queue_.pop_front();
    if (posted.hwnd == 0 && posted.msg == WM_QUIT) {
      quit_ = true;
      quit_code_ = static_cast<int>(posted.wparam);
      // True because a message was taken; those behind the quit stay queued.
      return true;
    }
  }
  // A message for a window destroyed since it was posted is dropped.
  if (CWindowWnd* window = Lookup(posted.hwnd)) {
    window->SendMessage(posted.msg, posted.wparam, posted.lparam);
  }
  return true;
}

void MessageDispatcher::WaitAndDispatchOne() {
  {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a message queued before the wait began.
    queued_.wait(lock, [this] { return !queue_.empty(); });
  }
  DispatchOne();
}

bool MessageDispatcher::QuitRequested() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

int MessageDispatcher::QuitCode() const {
  std::lock_guard lock(mutex_);
  return quit_code_;
}

void MessageDispatcher::ResetQuit() {
  std::lock_guard lock(mutex_);
  quit_ = false;
  quit_code_ = 0;
}

size_t MessageDispatcher::PendingCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace ui
