#include "ui/win32/win32_backend.h"

#include "ui/display_backend.h"
#include "ui/message_dispatcher.h"
#include "ui/win32/gdiplus_canvas.h"
#include "ui/win32/win32_native_window.h"
// After the toolkit's headers.
#include <commctrl.h>
#include <gdiplus.h>
#include <objbase.h>

#include <atomic>

#include "platform/wide_text.h"
#include "platform/win/unique_window.h"
#include "ui/win32/win32_api.h"

// Outside namespace ui: the macro casts to HWND, which there is the toolkit's handle.
static const ::HWND kMessageOnlyParent = HWND_MESSAGE;

namespace ui {
namespace {

constexpr wchar_t kWakeClass[] = L"PeloraToolkitWake";
constexpr UINT kWakeMessage = WM_APP + 1;

// Set when a wake-up could not be posted (the thread's queue holds 10000
// messages): the next wake-up then dispatches the whole backlog.
std::atomic<bool> g_wake_lost{false};

LRESULT CALLBACK WakeProc(::HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == kWakeMessage) {
    MessageDispatcher& dispatcher = MessageDispatcher::Instance();
    dispatcher.DispatchOne();
    if (g_wake_lost.exchange(false)) {
      while (dispatcher.DispatchOne()) {
      }
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

::HWND NativeHandleOf(NativeWindow* window) {
  return window != nullptr ? static_cast<::HWND>(window->GetNativeHandle()) : nullptr;
}

// The back end draws at the window's DPI itself. A program's manifest says
// so already (the installer's does); this covers one without (tools, tests).
// The call fails harmlessly once the awareness is set.
void DeclarePerMonitorDpiAwareness() {
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  const auto set_context = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, Windows 10 1703 and later.
  if (set_context != nullptr && set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) {
    return;
  }
  SetProcessDPIAware();
}

}  // namespace

std::unique_ptr<Backend> CreateDisplayBackend() {
  return Win32Backend::Create();
}

std::unique_ptr<Win32Backend> Win32Backend::Create() {
  DeclarePerMonitorDpiAwareness();
  std::unique_ptr<Win32Backend> backend(new Win32Backend());
  // A single-threaded apartment for the UI thread: the folder picker and UI
  // Automation need it. Another mode chosen earlier is kept.
  backend->com_initialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return nullptr;
  backend->gdiplus_token_ = token;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wake_class{};
  wake_class.cbSize = sizeof(wake_class);
  wake_class.lpfnWndProc = WakeProc;
  wake_class.hInstance = instance;
  wake_class.lpszClassName = kWakeClass;
  if (RegisterClassExW(&wake_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return nullptr;
  }
  backend->wake_window_ = std::make_unique<platform::UniqueWindow>(CreateWindowExW(
      0, kWakeClass, L"", 0, 0, 0, 0, 0, kMessageOnlyParent, nullptr, instance, nullptr));
  if (!*backend->wake_window_) return nullptr;
  return backend;
}

Win32Backend::~Win32Backend() {
  wake_window_.reset();
  if (gdiplus_token_ != 0) Gdiplus::GdiplusShutdown(gdiplus_token_);
  if (com_initialized_) CoUninitialize();
}

std::unique_ptr<NativeWindow> Win32Backend::CreateNativeWindow(NativeWindowHost& host,
                                                               NativeWindow* owner,
                                                               const NativeWindowSpec& spec) {
  return Win32NativeWindow::Create(host, NativeHandleOf(owner), spec);
}

void Win32Backend::WakeUp() {
  // Any thread. Each wake-up dispatches one message, in the order posted.
  if (!PostMessageW(wake_window_->get(), kWakeMessage, 0, 0)) g_wake_lost = true;
}

void Win32Backend::RunUntil(const std::function<bool()>& done) {
  MSG msg;
  while (!done()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) return;
    if (got == 0) {
      // A WM_QUIT from outside the toolkit: handed on to the enclosing loop.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Win32Backend::PumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Win32Backend::ShowErrorBox(NativeWindow* owner, const std::string& title,
                                const std::string& text) {
  MessageBoxW(NativeHandleOf(owner), platform::Utf8ToWide(text).c_str(),
              platform::Utf8ToWide(title).c_str(), MB_OK | MB_ICONERROR);
}

std::unique_ptr<SkinImage> Win32Backend::DecodeImage(std::string_view png) {
  return GdiplusCanvas::DecodeImage(png);
}

std::string Win32Backend::ResolveFontFamily(std::string_view family) {
  return GdiplusCanvas::ResolveFontFamily(family);
}

}  // namespace ui
