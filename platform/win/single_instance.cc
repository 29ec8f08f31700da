#include <windows.h>

#include <utility>

#include "platform/single_instance.h"
#include "platform/wide_text.h"
#include "platform/win/unique_handle.h"

namespace platform {

struct SingleInstance::Impl {
  std::string name;
  std::wstring window_class;
  std::wstring title;
  // The event that marks the first instance; it lives as long as this object.
  UniqueHandle event;
};

SingleInstance::SingleInstance(std::string name) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::RuntimeFolder() {
  return {};
}

bool SingleInstance::IsFirstInstance() {
  if (impl_->event.valid()) return true;
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, impl_->name.c_str());
  const DWORD error = ::GetLastError();
  if (event == nullptr) {
    // The event exists but belongs to a more privileged instance; any
    // other failure does not stop this one.
    return error != ERROR_ACCESS_DENIED;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(event);
    return false;
  }
  impl_->event.reset(event);
  return true;
}

void SingleInstance::SetWindowIdentity(const std::string& window_class, const std::string& title) {
  impl_->window_class = Utf8ToWide(window_class);
  impl_->title = Utf8ToWide(title);
}

bool SingleInstance::AskFirstToComeForward() {
  if (impl_->window_class.empty() && impl_->title.empty()) return false;
  HWND window = ::FindWindowW(impl_->window_class.empty() ? nullptr : impl_->window_class.c_str(),
                              impl_->title.empty() ? nullptr : impl_->title.c_str());
  if (window == nullptr) return false;
  // SW_SHOW alone leaves a minimised window on the taskbar.
  ::ShowWindow(window, ::IsIconic(window) ? SW_RESTORE : SW_SHOW);
  // This process was just started by the user, so it may hand the
  // foreground on; the result only says whether the system allowed it.
  ::SetForegroundWindow(window);
  return true;
}

void SingleInstance::StopListening() {}

void SingleInstance::SetActivateHandler(ActivateHandler) {}

}  // namespace platform
