#include "common/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/text.h"
#include "platform/debug_output.h"

void DebugLogA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  const bool formatted = FormatV(format, args, &text);
  va_end(args);
  if (formatted) platform::WriteDebugOutput(text);
}

void DebugLogW(const wchar_t* format, ...) {
  if (format == nullptr) return;
  std::vector<wchar_t> buffer(1024);
  // vswprintf reports -1 both for a short buffer and for a bad format; a
  // bounded number of growth steps keeps a bad format from looping forever.
  constexpr size_t kMaxChars = 256 * 1024;
  while (buffer.size() <= kMaxChars) {
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n >= 0) {
      platform::WriteDebugOutput(
          WideToUtf8(std::wstring_view(buffer.data(), static_cast<size_t>(n))));
      return;
    }
    buffer.resize(buffer.size() + 1024);
  }
}
