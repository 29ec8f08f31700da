#pragma once

#include <windows.h>

#include <utility>

namespace platform {

// A window this code created, destroyed with the holder. Only the thread
// that created a window may destroy it: hold it on that thread.
class UniqueWindow {
 public:
  UniqueWindow() = default;
  explicit UniqueWindow(HWND hwnd) : hwnd_(hwnd) {}
  ~UniqueWindow() { reset(); }
  UniqueWindow(UniqueWindow&& other) noexcept : hwnd_(other.release()) {}
  UniqueWindow& operator=(UniqueWindow&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueWindow(const UniqueWindow&) = delete;
  UniqueWindow& operator=(const UniqueWindow&) = delete;

  HWND get() const { return hwnd_; }
  explicit operator bool() const { return hwnd_ != nullptr; }
  HWND release() { return std::exchange(hwnd_, nullptr); }
  void reset(HWND hwnd = nullptr) {
    if (HWND old = std::exchange(hwnd_, hwnd)) ::DestroyWindow(old);
  }

 private:
  HWND hwnd_ = nullptr;
};

}  // namespace platform
