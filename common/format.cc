/*
 * Formats by trying: a pass that does not fit reports the length needed, and the next pass has
 * room for it.
 */
#include "common/format.h"

#include <cstdio>
#include <vector>

bool FormatV(const char* format, va_list args, std::string* out) {
  if (format == nullptr || out == nullptr) return false;
  std::vector<char> buffer(1024);
  for (;;) {
    // vsnprintf uses up the list it is given, so each pass needs its own copy.
    va_list attempt;
    va_copy(attempt, args);
    const int n = std::vsnprintf(buffer.data(), buffer.size(), format, attempt);
    va_end(attempt);
    if (n < 0) return false;
    // n leaves out the terminating NUL: a text of 1024 characters does not fit in 1024 and moves
    // on to 2048.
    if (static_cast<size_t>(n) < buffer.size()) {
      out->assign(buffer.data(), static_cast<size_t>(n));
      return true;
    }
    // The needed length is known: take the 1024-step size that holds it at once.
    buffer.resize((static_cast<size_t>(n) / 1024 + 1) * 1024);
  }
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  FormatV(format, args, &text);
  va_end(args);
  return text;
}
