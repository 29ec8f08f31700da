#pragma once

#include <cstdint>
#include <string>

// A file that includes windows.h first gets these names as its macros (with
// the same values, and the A/W function names): the toolkit's own
// declarations below take their place.
#undef WM_CLOSE
#undef WM_QUIT
#undef WM_KEYDOWN
#undef WM_SYSCOMMAND
#undef WM_USER
#undef SC_MINIMIZE
#undef VK_TAB
#undef VK_RETURN
#undef VK_ESCAPE
#undef VK_SPACE
#undef MK_SHIFT
#undef IDOK
#undef WS_VISIBLE
#undef PostMessage
#undef SendMessage
#undef DrawText

namespace ui {

// Window messages keep the Win32 shapes so that the message codes a program
// posts (its own above WM_USER, WM_CLOSE with a marker) read the same everywhere.
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// A window's handle: a process-unique number, never reused, 0 for none. Safe
// to keep and to pass between threads; it outlives the window it named.
using HWND = std::uintptr_t;

inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM VK_TAB = 0x09;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_SPACE = 0x20;
// WM_KEYDOWN's lParam carries this bit while Shift is held (Shift+Tab).
inline constexpr LPARAM MK_SHIFT = 0x0004;

struct UiRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool Contains(double x, double y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  bool operator==(const UiRect&) const = default;
};

struct UiSize {
  int cx = 0;
  int cy = 0;
  bool operator==(const UiSize&) const = default;
};

class CControlUI;

// A notification from a control to its window ("windowinit", "click").
struct TNotifyUI {
  std::string sType;
  CControlUI* pSender = nullptr;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

enum class TextAlign { kLeft, kCenter, kRight };

}  // namespace ui
