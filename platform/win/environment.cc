#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>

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
  // The system's block, which _wputenv_s keeps in step; the runtime's wide
  // copy may not exist yet in a program that starts at main.
  std::vector<std::string> names;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return names;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // Entries such as "=C:=C:\\" name the drives' folders: no variable.
    if (text.front() == L'=') continue;
    names.push_back(WideToUtf8(text.substr(0, text.find(L'='))));
  }
  ::FreeEnvironmentStringsW(block);
  return names;
}

}  // namespace platform
