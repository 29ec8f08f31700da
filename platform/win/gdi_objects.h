#pragma once

#include <windows.h>

#include <utility>

// Holders of GDI and user-interface objects: each frees its object the way
// the system asks for that kind.
namespace platform {

template <class Handle, BOOL(WINAPI* kFree)(Handle)>
class UniqueGdi {
 public:
  UniqueGdi() = default;
  explicit UniqueGdi(Handle handle) : handle_(handle) {}
  ~UniqueGdi() { reset(); }
  UniqueGdi(UniqueGdi&& other) noexcept : handle_(other.release()) {}
  UniqueGdi& operator=(UniqueGdi&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueGdi(const UniqueGdi&) = delete;
  UniqueGdi& operator=(const UniqueGdi&) = delete;

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // The object now belongs to someone else (SetWindowRgn takes its region).
  Handle release() { return std::exchange(handle_, nullptr); }
  void reset(Handle handle = nullptr) {
    if (Handle old = std::exchange(handle_, handle)) kFree(old);
  }

 private:
  Handle handle_ = nullptr;
};

namespace gdi_detail {
template <class Handle>
BOOL WINAPI DeleteGdiObject(Handle handle) {
  return ::DeleteObject(handle);
}
}  // namespace gdi_detail

using UniqueFont = UniqueGdi<HFONT, gdi_detail::DeleteGdiObject<HFONT>>;
using UniqueBrush = UniqueGdi<HBRUSH, gdi_detail::DeleteGdiObject<HBRUSH>>;
using UniqueRegion = UniqueGdi<HRGN, gdi_detail::DeleteGdiObject<HRGN>>;
using UniqueBitmap = UniqueGdi<HBITMAP, gdi_detail::DeleteGdiObject<HBITMAP>>;
using UniqueIcon = UniqueGdi<HICON, ::DestroyIcon>;
using UniqueMemoryDc = UniqueGdi<HDC, ::DeleteDC>;

// A window's device context (the screen's for null), released with the holder.
class WindowDc {
 public:
  explicit WindowDc(HWND hwnd) : hwnd_(hwnd), dc_(::GetDC(hwnd)) {}
  ~WindowDc() {
    if (dc_ != nullptr) ::ReleaseDC(hwnd_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;

  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND hwnd_;
  HDC dc_;
};

// An object selected into a device context, put back with the holder.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(::SelectObject(dc, object)) {}
  ~SelectedObject() {
    if (old_ != nullptr && old_ != HGDI_ERROR) ::SelectObject(dc_, old_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace platform
