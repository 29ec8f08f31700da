#pragma once

#include <string>
#include <string_view>

// Conversions at the borders between wide text and UTF-8. Both give an empty
// string when the input is not valid (a lone surrogate, a bad UTF-8 sequence).
std::string WideToUtf8(std::wstring_view wide);
std::wstring Utf8ToWide(std::string_view utf8);

// ASCII A-Z to a-z, every other byte as it is (so UTF-8 text stays intact):
// for protocol tokens, hex digests and switch names, never for user text.
std::string AsciiLower(std::string_view text);
