/*
 * Builds the default install path, ending in a backslash: Programs\Pelora under the user's local
 * application data, or Pelora on drive D when that folder cannot be had.
 */
#include <windows.h>
// Needs windows.h first.
#include <shlobj.h>

#include "platform/default_folder.h"
#include "platform/wide_text.h"

namespace platform {

std::string DefaultInstallFolder() {
  wchar_t buffer[MAX_PATH] = {};
  std::wstring folder;
  if (SUCCEEDED(
          ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer)) &&
      buffer[0] != L'\0') {
    folder = buffer;
    if (folder.back() != L'\\') folder += L'\\';
    folder += L"Programs\\";
  }
  if (folder.empty()) folder = L"D:\\";
  std::string text = WideToUtf8(folder + L"Pelora\\");
  // An empty conversion result falls back too.
  return text.empty() ? std::string("D:\\Pelora\\") : text;
}

}  // namespace platform
