#pragma once

#include <string>
#include <string_view>

// UTF-8 and the system's wide text (UTF-16 on Windows, UTF-32 elsewhere).
// Both directions give an empty string when the input is not valid (a lone
// surrogate, a bad or overlong UTF-8 sequence), never a lossy guess.
namespace platform {

std::string WideToUtf8(std::wstring_view wide);
std::wstring Utf8ToWide(std::string_view utf8);

}  // namespace platform
