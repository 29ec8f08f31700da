/*
 * Hands the wide and UTF-8 conversions to the platform layer; lowercasing works on a copy and
 * ignores the locale.
 */
#include "common/text.h"

#include "platform/wide_text.h"

std::string WideToUtf8(std::wstring_view wide) {
  return platform::WideToUtf8(wide);
}

std::wstring Utf8ToWide(std::string_view utf8) {
  return platform::Utf8ToWide(utf8);
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}
