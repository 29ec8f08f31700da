/*
 * Decides whether a UTF-8 string can stand as one file name in a Windows folder, and answers what
 * path building needs: the separators and how long a name may be. IsPlainFileName first refuses
 * characters and endings that the system does not keep, then asks IsDeviceName about names that
 * would open a device. MaxFileNameLength and FileNameLength both count UTF-16 units, so their
 * results can be compared.
 */
#include <windows.h>

#include <string>

#include "platform/file_name.h"
#include "platform/wide_text.h"
#include "platform/win/win32.h"

namespace platform {

namespace {

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool IsDeviceName(std::string_view name) {
  // The system takes "NUL.txt" and "con .log" for the device too.
  std::string stem = UpperAscii(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kDevices) {
    if (stem == device) return true;
  }
  // COM1-9 and LPT1-9, and the superscript digits ¹²³ that the system counts too.
  if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  const std::string_view digit = std::string_view(stem).substr(3);
  // "COM7" leaves "7" and matches; "COM10" leaves two bytes and falls through to the superscripts,
  // which take two bytes each in UTF-8.
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Bytes of UTF-8 text from 0x80 up are negative in a signed char and would fall below 0x20
    // without the cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) return false;
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  // Win32 path handling strips these endings, so "a.txt." would land on "a.txt".
  if (name.back() == '.' || name.back() == ' ') return false;
  return !IsDeviceName(name);
}

char PathSeparator() {
  return '\\';
}

bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

size_t MaxFileNameLength(const std::string& folder) {
  // The volume's root, as GetVolumePathNameW finds it for the folder.
  const std::wstring path = NativePath(folder.empty() ? "." : folder);
  // Room for a backslash the call may add and for the closing NUL.
  std::wstring root(path.size() + 2, L'\0');
  DWORD longest = 0;
  if (!path.empty() &&
      ::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())) &&
      ::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) &&
      longest > 0) {
    return longest;
  }
  return 255;
}

size_t FileNameLength(std::string_view name) {
  return Utf8ToWide(name).size();
}

}  // namespace platform
