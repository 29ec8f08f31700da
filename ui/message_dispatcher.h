#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "ui/ui_types.h"

namespace ui {

class CWindowWnd;
class Backend;

// The process's window table and its one queue of posted messages. Posting
// is safe from any thread; the queue is strictly first in, first out, so the
// posts of one thread arrive in the order they were made. Dispatch happens on
// the UI thread only.
class MessageDispatcher {
 public:
  static MessageDispatcher& Instance();

  void SetBackend(Backend* backend);

  HWND Register(CWindowWnd* window, HWND owner);
  void Unregister(HWND hwnd);
  bool IsWindow(HWND hwnd) const;
  // UI thread: the window object, null when gone.
  CWindowWnd* Lookup(HWND hwnd) const;
  HWND GetOwner(HWND hwnd) const;
  // UI thread: live windows owned by hwnd, oldest first.
  std::vector<HWND> OwnedWindows(HWND hwnd) const;

  // False when hwnd names no live window (the message is then dropped).
  bool Post(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  void PostQuit(int exit_code);

  // UI thread: dispatches the oldest posted message; false when none was queued.
  bool DispatchOne();
  // UI thread: waits until a message is queued, then dispatches it.
  void WaitAndDispatchOne();

  bool QuitRequested() const;
  int QuitCode() const;
  // Forgets a quit that ended a message loop, so another loop can run.
  void ResetQuit();
  size_t PendingCount() const;

 private:
  struct Posted {
    HWND hwnd;
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
  };
  struct Entry {
    CWindowWnd* window;
    HWND owner;
  };

  void Enqueue(const Posted& posted);

  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Posted> queue_;
  std::map<HWND, Entry> windows_;
  HWND next_hwnd_ = 0x1000;
  bool quit_ = false;
  int quit_code_ = 0;
  Backend* backend_ = nullptr;
};

}  // namespace ui
