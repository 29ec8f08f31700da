#include <windows.h>
// Needs windows.h first.
#include <shellapi.h>

#include <cstring>

#include "platform/browser.h"
#include "platform/wide_text.h"

namespace platform {

namespace {

bool HasPrefixNoCase(const std::string& text, const char* prefix, size_t length) {
  return text.size() > length && ::_strnicmp(text.c_str(), prefix, length) == 0;
}

}  // namespace

bool OpenInBrowser(const std::string& url) {
  // Only web addresses: the shell would open a file path, a file: address or
  // any registered scheme with whatever program claims it.
  if (!HasPrefixNoCase(url, "http://", 7) && !HasPrefixNoCase(url, "https://", 8)) return false;
  // An address holds no blanks or control characters; the shell might read
  // what follows one as something else.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const std::wstring wide = Utf8ToWide(url);
  if (wide.empty()) return false;
  const HINSTANCE result =
      ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Values above 32 mean success.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace platform
