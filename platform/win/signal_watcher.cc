#include <windows.h>

#include <atomic>
#include <csignal>
#include <utility>

#include "platform/signal_watcher.h"

namespace platform {

namespace {

// Set by the console's control thread, read by the watcher's.
std::atomic<HANDLE> g_signal_event{nullptr};
std::atomic<int> g_pending_signal{0};
// Set once the watcher is gone, so a close event's handler may return.
std::atomic<HANDLE> g_released_event{nullptr};

// How long a closing console waits for the program to stop its work; the
// system ends the process about five seconds after the close anyway.
constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI OnConsoleControl(DWORD type) {
  const HANDLE event = g_signal_event.load();
  if (event == nullptr) return FALSE;
  const bool interrupt = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
  g_pending_signal.store(interrupt ? SIGINT : SIGTERM);
  ::SetEvent(event);
  if (!interrupt) {
    // Returning lets the system end the process at once: give the program
    // the time to stop and keep what it has, bounded.
    const HANDLE released = g_released_event.load();
    if (released != nullptr) ::WaitForSingleObject(released, kCloseGraceMs);
  }
  return TRUE;
}

HANDLE AsHandle(intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

SignalWatcher::SignalWatcher(Handler handler) : handler_(std::move(handler)) {
  if (g_signal_event.load() != nullptr) return;  // another watcher is active
  HANDLE signal_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE released_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (signal_event == nullptr || stop_event == nullptr || released_event == nullptr) {
    for (HANDLE h : {signal_event, stop_event, released_event}) {
      if (h != nullptr) ::CloseHandle(h);
    }
    return;
  }
  stop_[0] = reinterpret_cast<intptr_t>(stop_event);
  stop_[1] = reinterpret_cast<intptr_t>(signal_event);
  g_pending_signal.store(0);
  g_released_event.store(released_event);
  g_signal_event.store(signal_event);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  thread_ = std::thread([this] { Run(); });
}

SignalWatcher::~SignalWatcher() {
  if (!thread_.joinable()) return;
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  ::SetEvent(AsHandle(stop_[0]));
  thread_.join();
  // A close handler still waiting may return now. The handler's two events
  // stay open until the process ends: a handler may still be holding them.
  ::SetEvent(g_released_event.load());
  g_signal_event.store(nullptr);
  ::CloseHandle(AsHandle(stop_[0]));
  stop_[0] = -1;
}

void SignalWatcher::Run() {
  const HANDLE events[2] = {AsHandle(stop_[1]), AsHandle(stop_[0])};
  for (;;) {
    const DWORD which = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0) return;  // the stop, or a failed wait
    const int signal = g_pending_signal.exchange(0);
    if (signal != 0 && handler_) handler_(signal);
  }
}

}  // namespace platform
