// A small Windows program the platform tests start. PELORA_HELPER_MODE picks
// what it does; PELORA_HELPER_FILE names the file it reports to (UTF-8):
//   record    the raw command line, then each argument CommandLineToArgvW
//             gives, one a line
//   instance  "first" or "second" from SingleInstance(PELORA_HELPER_NAME)
//   window    a hidden window of the installer's class and title; "ready"
//             once it exists, "shown" once another process showed it
//   echo      writes "echo" to its standard output
// Exit status: 0, 10 (instance: not first), 3 (window: never shown), 2 (usage).
#include <windows.h>
// Needs windows.h first.
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/single_instance.h"
#include "platform/wide_text.h"

namespace {

constexpr wchar_t kClass[] = L"DlgMainC3789B923C0";
constexpr UINT_PTR kGiveUpTimer = 1;
constexpr UINT kGiveUpMs = 60000;

std::wstring Variable(const wchar_t* name) {
  wchar_t buffer[2048];
  const DWORD n = ::GetEnvironmentVariableW(name, buffer, 2048);
  return n > 0 && n < 2048 ? std::wstring(buffer, n) : std::wstring();
}

// Appends `text` to the report file; the parent reads it once this ends.
bool Report(const std::string& text) {
  const std::wstring path = Variable(L"PELORA_HELPER_FILE");
  if (path.empty()) return false;
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok && written == text.size();
}

int Record() {
  const wchar_t* line = ::GetCommandLineW();
  std::string text = platform::WideToUtf8(line) + "\n";
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(line, &count);
  for (int i = 0; args != nullptr && i < count; ++i) text += platform::WideToUtf8(args[i]) + "\n";
  ::LocalFree(args);
  return Report(text) ? 0 : 2;
}

int Instance() {
  platform::SingleInstance instance(platform::WideToUtf8(Variable(L"PELORA_HELPER_NAME")));
  const bool first = instance.IsFirstInstance();
  Report(first ? "first\n" : "second\n");
  return first ? 0 : 10;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SHOWWINDOW:
      if (wparam) {
        Report("shown\n");
        ::PostQuitMessage(0);
      }
      return 0;
    case WM_TIMER:
      ::PostQuitMessage(3);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

int Window() {
  WNDCLASSW type{};
  type.lpfnWndProc = WindowProc;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.lpszClassName = kClass;
  if (::RegisterClassW(&type) == 0) return 2;
  const std::wstring title = platform::Utf8ToWide("Pelora动态壁纸");
  HWND window = ::CreateWindowExW(0, kClass, title.c_str(), WS_POPUPWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, type.hInstance, nullptr);
  if (window == nullptr) {
    Report("no window\n");
    return 2;
  }
  ::SetTimer(window, kGiveUpTimer, kGiveUpMs, nullptr);
  Report("ready\n");
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  ::DestroyWindow(window);
  return static_cast<int>(message.wParam);
}

int Echo() {
  DWORD written = 0;
  return ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "echo", 4, &written, nullptr) &&
                 written == 4
             ? 0
             : 2;
}

}  // namespace

int main() {
  const std::wstring mode = Variable(L"PELORA_HELPER_MODE");
  if (mode == L"record") return Record();
  if (mode == L"instance") return Instance();
  if (mode == L"window") return Window();
  if (mode == L"echo") return Echo();
  return 2;
}
