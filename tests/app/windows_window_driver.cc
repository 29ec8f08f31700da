// Drives a window of another process as a user would, for the window tests
// under Wine: finds it by class and title, reads its place and state, clicks
// at a point given in the layout's logical pixels (real input through the
// system's queue), minimises it.
//   windows_window_driver.exe find CLASS TITLE TIMEOUT_MS
//       prints "window LEFT TOP RIGHT BOTTOM SCALE VISIBLE ICONIC FOREGROUND"
//   windows_window_driver.exe click CLASS TITLE X Y
//   windows_window_driver.exe minimize CLASS TITLE
//   windows_window_driver.exe drag CLASS TITLE X Y DX DY
//       presses at (X, Y), moves by (DX, DY) device pixels, releases
//   windows_window_driver.exe browse-ok|browse-cancel CLASS TITLE
//       waits for the folder browser owned by the window, prints "browser
//       OWNER_ENABLED", answers it with OK or Cancel, waits until it is gone
//   windows_window_driver.exe edit-text CLASS TITLE [NEW_TEXT]
//       prints "edit TEXT" of the window's edit box (UTF-8), then sets NEW_TEXT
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

std::string Utf8(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

struct OwnedSearch {
  HWND owner;
  HWND found;
};

BOOL CALLBACK FindOwnedDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<OwnedSearch*>(data);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (std::wstring(name) == L"#32770" && GetWindow(window, GW_OWNER) == search->owner &&
      IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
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
  if (command == L"browse-ok" || command == L"browse-cancel") {
    OwnedSearch search{window, nullptr};
    for (int i = 0; i < 200 && search.found == nullptr; ++i) {
      EnumWindows(FindOwnedDialog, reinterpret_cast<LPARAM>(&search));
      if (search.found == nullptr) Sleep(50);
    }
    if (search.found == nullptr) {
      std::printf("no browser\n");
      return 1;
    }
    std::printf("browser %d\n", IsWindowEnabled(window) ? 1 : 0);
    PostMessageW(search.found, WM_COMMAND, command == L"browse-ok" ? IDOK : IDCANCEL, 0);
    for (int i = 0; i < 200 && IsWindow(search.found); ++i) Sleep(50);
    Sleep(300);  // the window takes the answer in
    return IsWindow(search.found) ? 1 : 0;
  }
  if (command == L"edit-text") {
    HWND edit = FindWindowExW(window, nullptr, L"Edit", nullptr);
    if (edit == nullptr) return 1;
    wchar_t text[1024] = {};
    // WM_GETTEXT itself: GetWindowTextW of another process's window reads only its caption.
    SendMessageW(edit, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
    std::printf("edit %s\n", Utf8(text).c_str());
    if (argc >= 5) SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
    return 0;
  }
  if (command == L"drag" && argc >= 8) {
    const int x = frame.left + std::wcstol(argv[4], nullptr, 10) * scale;
    const int y = frame.top + std::wcstol(argv[5], nullptr, 10) * scale;
    const int dx = std::wcstol(argv[6], nullptr, 10);
    const int dy = std::wcstol(argv[7], nullptr, 10);
    SetForegroundWindow(window);
    if (!SetCursorPos(x, y)) return 1;
    Sleep(150);
    SendButton(MOUSEEVENTF_LEFTDOWN);
    Sleep(150);
    // In steps, as a hand moves: the system's move loop follows each.
    for (int step = 1; step <= 10; ++step) {
      SetCursorPos(x + dx * step / 10, y + dy * step / 10);
      Sleep(30);
    }
    SendButton(MOUSEEVENTF_LEFTUP);
    Sleep(300);
    GetWindowRect(window, &frame);
    std::printf("dragged %ld %ld\n", frame.left, frame.top);
    return 0;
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
