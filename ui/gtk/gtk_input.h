#pragma once

#include <string_view>

#include "ui/window_impl_base.h"

namespace ui {

// Presses and releases the primary button over the middle of the named
// control of a window on a GTK display, through GTK's own event dispatch (as
// a user's click arrives). For previews and tests that drive a real window.
// False when the control is missing or the window has no GTK window. The
// click may run a modal loop or destroy the window before it returns.
bool SimulateGtkClick(WindowImplBase& window, std::string_view name);

// Presses and releases a key (VK_TAB, VK_SPACE, VK_RETURN, VK_ESCAPE; shift
// for Shift+Tab) on a window on a GTK display, through GTK's own event
// dispatch as a keyboard's press arrives. False for another key or when the
// window has no GTK window. The key may run a modal loop or end the window.
bool SimulateGtkKey(CWindowWnd& window, WPARAM virtual_key, bool shift = false);

}  // namespace ui
