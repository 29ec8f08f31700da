/*
 * Converts text between UTF-8 and UTF-16 in two passes: the first call measures, the second fills
 * a string of that size. Empty input and failure both give an empty string, so a caller that must
 * tell them apart has to look at its input.
 */
#include <windows.h>

#include <climits>

#include "platform/wide_text.h"

namespace platform {

// The system's own conversions; the error flags make invalid input fail
// instead of turning into U+FFFD.
std::string WideToUtf8(std::wstring_view wide) {
  // The system calls take the length as an int and treat zero as an error.
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int length = static_cast<int>(wide.size());
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, out.data(), size,
                            nullptr, nullptr) != size) {
    return {};
  }
  return out;
}

std::wstring Utf8ToWide(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int length = static_cast<int>(utf8.size());
  const int size =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (size <= 0) return {};
  // With an explicit length no terminating null is counted or written.
  std::wstring out(static_cast<size_t>(size), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, out.data(), size) !=
      size) {
    return {};
  }
  return out;
}

}  // namespace platform
