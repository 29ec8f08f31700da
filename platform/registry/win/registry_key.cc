#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry_key.h"
#include "platform/wide_text.h"

namespace platform {
namespace {

// The 32-bit view, where the 32-bit build of the program keeps the same keys,
// with the rights the 32-bit program asks for (0xF023F). A key that refuses
// them is read with the query right alone, so its identifier is still found.
constexpr REGSAM kAccess = KEY_ALL_ACCESS | KEY_WOW64_32KEY;
constexpr REGSAM kQueryOnlyAccess = KEY_QUERY_VALUE | KEY_WOW64_32KEY;

// A value longer than this is no identifier: it is not read.
constexpr DWORD kMaxValueBytes = 64 * 1024;

HKEY AsKey(void* handle) {
  return static_cast<HKEY>(handle);
}

// A name as the registry takes it; false for text that is not UTF-8.
bool WideName(const std::string& name, std::wstring* wide) {
  *wide = Utf8ToWide(name);
  return !wide->empty() || name.empty();
}

}  // namespace

RegistryKey::RegistryKey(std::string subkey) : subkey_(std::move(subkey)) {}

RegistryKey::~RegistryKey() {
  Close();
}

std::string RegistryKey::CurrentUserStorePath() {
  return {};
}

int RegistryKey::Open(bool create) {
  Close();
  std::wstring subkey;
  if (!WideName(subkey_, &subkey)) return ERROR_NO_UNICODE_TRANSLATION;
  HKEY key = nullptr;
  LSTATUS status;
  if (create) {
    status = ::RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr,
                               REG_OPTION_NON_VOLATILE, kAccess, nullptr, &key, nullptr);
  } else {
    status = ::RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, kAccess, &key);
    if (status == ERROR_ACCESS_DENIED) {
      status = ::RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, kQueryOnlyAccess, &key);
    }
  }
  if (status != ERROR_SUCCESS) return static_cast<int>(status);
  handle_ = key;
  open_ = true;
  writable_ = create;
  return kOk;
}

int RegistryKey::QueryString(const std::string& name, std::string* text) const {
  if (!open_ || text == nullptr) return kFail;
  std::wstring value_name;
  if (!WideName(name, &value_name)) return kFail;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (::RegQueryValueExW(AsKey(handle_), value_name.c_str(), nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0 || size > kMaxValueBytes) {
    return kFail;
  }
  // Zeroed and read with the length just learnt; a value that grew since
  // then gives ERROR_MORE_DATA and is left alone.
  std::vector<BYTE> data(size, 0);
  DWORD read = size;
  const LSTATUS status =
      ::RegQueryValueExW(AsKey(handle_), value_name.c_str(), nullptr, &type, data.data(), &read);
  if (status != ERROR_SUCCESS) return static_cast<int>(status);
  // The stored length rules, not a terminator: whole UTF-16 units up to the
  // first NUL, never past the data read.
  std::wstring wide(read / sizeof(wchar_t), L'\0');
  std::copy_n(data.data(), wide.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(wide.data()));
  const size_t nul = wide.find(L'\0');
  if (nul != std::wstring::npos) wide.resize(nul);
  std::string utf8 = WideToUtf8(wide);
  if (utf8.empty() && !wide.empty()) {
    text->clear();
    return kInvalidDataType;
  }
  *text = std::move(utf8);
  return type == REG_SZ ? kOk : kInvalidDataType;
}

int RegistryKey::SetString(const std::string& name, const std::string& text) {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (!writable_) return ERROR_ACCESS_DENIED;
  std::wstring value_name;
  std::wstring wide;
  if (!WideName(name, &value_name) || !WideName(text, &wide)) return ERROR_NO_UNICODE_TRANSLATION;
  if (wide.size() > kMaxValueBytes / sizeof(wchar_t)) return ERROR_INVALID_PARAMETER;
  // Exactly the characters, no terminating NUL: the length the stored
  // identifier has always had. RegSetValueExW counts a NUL that follows the
  // given length in memory into the value, so a non-NUL unit stands there.
  const DWORD bytes = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
  wide.push_back(L'.');
  return static_cast<int>(::RegSetValueExW(AsKey(handle_), value_name.c_str(), 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(wide.data()), bytes));
}

void RegistryKey::Close() {
  if (handle_ != nullptr) ::RegCloseKey(AsKey(handle_));
  handle_ = nullptr;
  open_ = false;
  writable_ = false;
}

bool RegistryKey::IsOpen() const {
  return open_;
}

}  // namespace platform
