#include <cerrno>
#include <cstdlib>

#include "platform/environment.h"
#include "platform/wide_text.h"

namespace platform {

// The runtime's wide copy of the environment: getenv's narrow one is in the
// ANSI code page, which cannot hold every path.
std::optional<std::string> GetEnvironment(const std::string& name) {
  const std::wstring wide_name = Utf8ToWide(name);
  if (wide_name.empty()) return std::nullopt;
  const wchar_t* value = ::_wgetenv(wide_name.c_str());
  if (value == nullptr) return std::nullopt;
  return WideToUtf8(value);
}

int SetEnvironment(const std::string& name, const std::string& value) {
  const std::wstring wide_name = Utf8ToWide(name);
  const std::wstring wide_value = Utf8ToWide(value);
  if (wide_name.empty() || (wide_value.empty() && !value.empty())) return EINVAL;
  // _wputenv_s updates the runtime's copies and the system's, which started
  // programs inherit.
  return ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
}

int UnsetEnvironment(const std::string& name) {
  const std::wstring wide_name = Utf8ToWide(name);
  if (wide_name.empty()) return EINVAL;
  // An empty value removes the variable.
  return ::_wputenv_s(wide_name.c_str(), L"");
}

std::vector<std::string> EnvironmentNames() {
  std::vector<std::string> names;
  for (wchar_t** entry = ::_wenviron; entry != nullptr && *entry != nullptr; ++entry) {
    const std::wstring_view text(*entry);
    // Entries such as "=C:=C:\\" name the drives' folders: no variable.
    const size_t equals = text.find(L'=', 1);
    names.push_back(WideToUtf8(text.substr(0, equals)));
  }
  return names;
}

}  // namespace platform
