#include <windows.h>
// Needs windows.h first.
#include <tlhelp32.h>

#include <cwchar>
#include <string_view>

#include "platform/process_list.h"
#include "platform/wide_text.h"
#include "platform/win/unique_handle.h"

namespace platform {

std::optional<std::vector<std::string>> RunningExecutableNames() {
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return std::nullopt;
  std::vector<std::string> names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    // szExeFile is the file name alone; the system ends it with a NUL, the
    // bound keeps a damaged entry from reading on.
    const size_t length = ::wcsnlen(entry.szExeFile, MAX_PATH);
    std::string name = WideToUtf8(std::wstring_view(entry.szExeFile, length));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace platform
