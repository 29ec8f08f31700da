#include "common/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/debug_output.h"

void DebugLogA(const char* format, ...) {
  if (format == nullptr) return;
  std::vector<char> buffer(1024);
  for (;;) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < buffer.size()) {
      platform::WriteDebugOutput(std::string_view(buffer.data(), static_cast<size_t>(n)));
      return;
    }
    // The needed length is known: take the 1024-step size that holds it at once.
    buffer.resize((static_cast<size_t>(n) / 1024 + 1) * 1024);
  }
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
      platform::WriteDebugOutput(WideToUtf8(std::wstring_view(buffer.data(), static_cast<size_t>(n))));
      return;
    }
    buffer.resize(buffer.size() + 1024);
  }
}
