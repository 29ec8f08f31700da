#pragma once

#include <string>

// Writes what the display shows of a window as a PNG file. `native_handle` is
// the window's NativeWindow::GetNativeHandle(): a GtkWindow* or an HWND, as
// the build's back end has it. False when the window is not on the screen or
// the file cannot be written.
bool CaptureWindowPng(void* native_handle, const std::string& path);
