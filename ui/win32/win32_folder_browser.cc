#include "ui/win32/win32_backend.h"
#include "ui/window_wnd.h"

#include "ui/win32/win32_api.h"

#include <shlobj.h>

#include <string>

#include "platform/wide_text.h"

namespace ui {

namespace {

// Selects the start folder once the browser is up, so OK takes it as it is.
int CALLBACK SelectStart(::HWND window, UINT message, LPARAM, LPARAM start) {
  if (message == BFFM_INITIALIZED && start != 0) {
    ::SendMessageW(window, BFFM_SETSELECTIONW, TRUE, start);
  }
  return 0;
}

}  // namespace

bool Win32Backend::ChooseFolder(CWindowWnd& owner, const std::string& title,
                                const std::string& start, std::string* folder) {
  auto* parent = static_cast<::HWND>(owner.GetNativeHandle());
  if (parent == nullptr) return false;
  const std::wstring prompt = platform::Utf8ToWide(title);
  BROWSEINFOW info{};
  info.hwndOwner = parent;
  info.lpszTitle = prompt.c_str();
  // File-system folders only: a virtual one (Control Panel, a phone) has no path.
  info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
  const std::wstring start_wide = platform::Utf8ToWide(start);
  info.lpfn = SelectStart;
  info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start_wide.c_str());
  // The shell's browser is modal to the owner and runs its own loop, which
  // still dispatches the toolkit's posted messages.
  owner.EnableWindow(false);
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  owner.EnableWindow(true);
  if (chosen == nullptr) return false;
  // Long paths too: the wide buffer of the longest path Windows allows.
  std::wstring path(32768, L'\0');
  const bool converted =
      SHGetPathFromIDListEx(chosen, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
  CoTaskMemFree(chosen);
  if (!converted) return false;
  path.resize(path.find(L'\0'));
  if (path.empty()) return false;
  *folder = platform::WideToUtf8(path);
  return true;
}

}  // namespace ui
