#pragma once

// Include after the toolkit's headers (see ui/win32/win32_api.h).
#include "ui/backend.h"
#include "ui/win32/win32_api.h"

// uiautomationcore.h only: MinGW's uiautomationcoreapi.h does not compile as C++
// (a parameter named "new"); its functions are looked up at run time.
#include <uiautomationcore.h>

#include <memory>

#include "platform/win/com_ptr.h"

namespace ui {

// The UI Automation view of one window's drawn controls: a fragment root for
// the window and a fragment per control a screen reader should see, as ATK
// shows them on Linux. Buttons are buttons with the Invoke pattern, the
// progress control a progress bar with the RangeValue pattern, labels text.
// The providers are COM objects that clients may hold after the window is
// gone: they then answer UIA_E_ELEMENTNOTAVAILABLE.
class Win32AccessibleTree {
 public:
  Win32AccessibleTree(::HWND hwnd, NativeWindowHost& host);
  ~Win32AccessibleTree();
  Win32AccessibleTree(const Win32AccessibleTree&) = delete;
  Win32AccessibleTree& operator=(const Win32AccessibleTree&) = delete;

  // WM_GETOBJECT: true with *result set when the request was for this tree.
  bool OnGetObject(WPARAM wparam, LPARAM lparam, LRESULT* result);
  // The controls changed (shown, hidden, text, value, focus): clients listening hear of it.
  void OnTreeChanged();
  // The root provider: what a client gets for the window.
  platform::ComPtr<IRawElementProviderFragmentRoot> GetRoot();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
