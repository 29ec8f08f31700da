#pragma once

#include <memory>

#include "ui/backend.h"
#include "ui/ui_types.h"

namespace ui {

// Process-wide set-up of the UI layer: the backend, the skin, the message loop.
class Toolkit {
 public:
  // Takes the backend every window is created on (GTK or headless).
  static void SetBackend(std::unique_ptr<Backend> backend);
  static Backend* GetBackend();
  // Selects the skin archive built into the program; false when it is missing or unreadable.
  static bool LoadEmbeddedSkin();
  // Runs until the quit message is dispatched; returns its exit code.
  static int MessageLoop();
  // Dispatches pending native events and posted messages without waiting.
  static void PumpPending();
  // Releases the backend. Windows must be gone by then.
  static void Term();
};

// Any thread: queues a message for the window; false when hwnd is not a live window.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);
// UI thread: hands the message to the window at once.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);
// Any thread: whether hwnd names a window that has not been destroyed.
bool IsWindow(HWND hwnd);
// Any thread: queues the quit message that ends Toolkit::MessageLoop.
void PostQuitMessage(int exit_code);

}  // namespace ui
