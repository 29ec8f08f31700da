// Drives a window of another process as a user would, for the window tests
// under Wine: finds it by class and title, reads its place and state, clicks
// at a point given in the layout's logical pixels (real input through the
// system's queue), minimises it.
//   windows_window_driver.exe find CLASS TITLE TIMEOUT_MS
//       prints "window LEFT TOP RIGHT BOTTOM SCALE VISIBLE ICONIC FOREGROUND"
//   windows_window_driver.exe click CLASS TITLE X Y
//   windows_window_driver.exe minimize CLASS TITLE
// Exits 0 when the command did what it says, 1 otherwise.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

HWND Find(const std::wstring& window_class, const std::wstring& title, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    HWND window = FindWindowW(window_class.c_str(), title.c_str());
    if (window != nullptr && IsWindowVisible(window)) return window;
    if (GetTickCount() - start >= timeout_ms) return nullptr;
    Sleep(50);
  }
}

int ScaleOf(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = get_dpi != nullptr ? get_dpi(window) : 0;
  if (dpi == 0) {
    HDC screen = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
  }
  return dpi >= 168 ? 2 : 1;
}

void SendButton(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof(input));
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 4) {
    std::fprintf(stderr, "usage: windows_window_driver.exe find|click|minimize CLASS TITLE ...\n");
    return 2;
  }
  const std::wstring command = argv[1];
  const DWORD timeout = command == L"find" && argc > 4 ? std::wcstoul(argv[4], nullptr, 10) : 5000;
  HWND window = Find(argv[2], argv[3], timeout);
  if (window == nullptr) {
    std::printf("no window\n");
    return 1;
  }
  RECT frame{};
  GetWindowRect(window, &frame);
  const int scale = ScaleOf(window);
  if (command == L"find") {
    std::printf("window %ld %ld %ld %ld %d %d %d %d\n", frame.left, frame.top, frame.right,
                frame.bottom, scale, IsWindowVisible(window) ? 1 : 0, IsIconic(window) ? 1 : 0,
                GetForegroundWindow() == window ? 1 : 0);
    return 0;
  }
  if (command == L"minimize") {
    ShowWindow(window, SW_MINIMIZE);
    Sleep(300);
    return IsIconic(window) ? 0 : 1;
  }
  if (command == L"click" && argc >= 6) {
    const int x = frame.left + std::wcstol(argv[4], nullptr, 10) * scale;
    const int y = frame.top + std::wcstol(argv[5], nullptr, 10) * scale;
    SetForegroundWindow(window);
    if (!SetCursorPos(x, y)) return 1;
    Sleep(150);  // a hover first, as a hand would
    SendButton(MOUSEEVENTF_LEFTDOWN);
    Sleep(80);
    SendButton(MOUSEEVENTF_LEFTUP);
    Sleep(150);
    std::printf("clicked %d %d\n", x, y);
    return 0;
  }
  return 2;
}
