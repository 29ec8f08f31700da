/*
 * Turns errno values and Win32 codes into message text, the latter fetched as wide text and
 * returned as UTF-8.
 */
#include "platform/error_text.h"

#include <windows.h>

#include <cstring>

#include "platform/wide_text.h"

namespace platform {

std::string ErrorText(int errno_value) {
  char buffer[256] = {};
  if (::strerror_s(buffer, sizeof buffer, errno_value) != 0) return {};
  return buffer;
}

std::string Win32ErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, so the text is copied before LocalFree. Inserts such as %1
  // stay unexpanded, as no arguments are passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "unknown error";
  std::wstring wide(text, length);
  ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
    wide.pop_back();
  }
  return WideToUtf8(wide);
}

}  // namespace platform
