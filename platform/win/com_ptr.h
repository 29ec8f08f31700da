#pragma once

#include <unknwn.h>

#include <utility>

namespace platform {

// One reference to a COM object, released with the holder. Adopt takes over
// a reference the caller already owns (a new object, an out parameter's);
// Share adds one of its own. Every AddRef and Release of the code that holds
// COM objects goes through here.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr& operator=(const ComPtr& other) {
    ComPtr copy(other);
    swap(copy);
    return *this;
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr moved(std::move(other));
    swap(moved);
    return *this;
  }

  static ComPtr Adopt(T* p) {
    ComPtr held;
    held.p_ = p;
    return held;
  }
  static ComPtr Share(T* p) {
    ComPtr held;
    held.p_ = p;
    if (p != nullptr) p->AddRef();
    return held;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For a call that hands out a new reference: whatever was held goes first.
  T** out() {
    reset();
    return &p_;
  }
  // The reference goes to the caller (an out parameter of a COM method).
  T* Detach() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  // QueryInterface for `iid`: empty when the object does not answer for it.
  template <class U>
  ComPtr<U> As(REFIID iid) const {
    ComPtr<U> to;
    if (p_ != nullptr) p_->QueryInterface(iid, reinterpret_cast<void**>(to.out()));
    return to;
  }

 private:
  T* p_ = nullptr;
};

// A new reference to `p` for an out parameter (null stays null).
template <class T>
T* NewReference(T* p) {
  return ComPtr<T>::Share(p).Detach();
}

}  // namespace platform
