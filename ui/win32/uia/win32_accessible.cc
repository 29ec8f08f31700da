// The toolkit's headers come before ui/win32/win32_api.h (windows.h), which
// ui/win32/uia/uia_core.h includes.
// clang-format off
#include "ui/control.h"
#include "ui/win32/uia/uia_core.h"
// clang-format on

#include "ui/win32/uia/win32_accessible.h"

namespace ui {

class Win32AccessibleTree::Impl {
 public:
  Impl(::HWND hwnd, NativeWindowHost& host) : tree(hwnd, host) {}
  uia::Tree tree;
};

Win32AccessibleTree::Win32AccessibleTree(::HWND hwnd, NativeWindowHost& host)
    : impl_(std::make_unique<Impl>(hwnd, host)) {}

Win32AccessibleTree::~Win32AccessibleTree() = default;

bool Win32AccessibleTree::OnGetObject(WPARAM wparam, LPARAM lparam, LRESULT* result) {
  // The object id is a 32-bit value however lParam was widened.
  if (result == nullptr || static_cast<LONG>(static_cast<DWORD>(lparam)) != uia::kRootObjectId) {
    return false;
  }
  const uia::UiaApi& api = uia::Api();
  if (api.return_raw_element_provider == nullptr) return false;
  impl_->tree.ClientArrived();
  *result = api.return_raw_element_provider(impl_->tree.Hwnd(), wparam, lparam, impl_->tree.Root());
  return true;
}

void Win32AccessibleTree::OnTreeChanged() {
  impl_->tree.OnTreeChanged();
}

platform::ComPtr<IRawElementProviderFragmentRoot> Win32AccessibleTree::GetRoot() {
  impl_->tree.ClientArrived();
  return platform::ComPtr<IRawElementProviderFragmentRoot>::Share(impl_->tree.Root());
}

}  // namespace ui
