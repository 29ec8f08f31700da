/*
 * Gives each test a registry of its own by making HKEY_CURRENT_USER stand for a freshly created
 * key, so that product code runs unchanged without reaching the user's real values. SetUp creates
 * and redirects, TearDown ends the redirection and deletes the tree, and in between the raw
 * helpers work below the redirected key. They exchange bytes as stored, which lets tests see
 * terminators, odd lengths and types. OverrideCurrentUser lets a second process use a root that
 * the first one made.
 */
#include <atomic>
#include <cstring>

#include "tests/telemetry/user_registry_test.h"

namespace telemetry_test {
namespace {

// Shared by the read, write and delete helpers, so they agree on the key on 64-bit Windows too.
constexpr REGSAM kView = KEY_WOW64_32KEY;

}  // namespace

bool OverrideCurrentUser(const std::wstring& path) {
  HKEY root = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &root, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The predefined handle now stands for `root`, which stays open with it.
  return ::RegOverridePredefKey(HKEY_CURRENT_USER, root) == ERROR_SUCCESS;
}

void UserRegistryTest::SetUp() {
  static std::atomic<int> counter{0};
  // Process, tick count and counter keep parallel runs and the tests of one run apart.
  root_path_ = L"Software\\PeloraTests\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++);
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, root_path_.c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &root_, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, root_), ERROR_SUCCESS)
      << "HKEY_CURRENT_USER cannot be redirected for the test";
}

void UserRegistryTest::TearDown() {
  ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  if (root_ != nullptr) ::RegCloseKey(root_);
  // Has to follow the end of the override: the path is relative to the real HKEY_CURRENT_USER, and
  // under the redirection it would name a key inside the test's own root.
  if (!root_path_.empty()) ::RegDeleteTreeW(HKEY_CURRENT_USER, root_path_.c_str());
}

UserRegistryTest::RawValue UserRegistryTest::ReadRaw(const wchar_t* key, const wchar_t* name) {
  RawValue value;
  HKEY handle = nullptr;
  value.status = ::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE | kView, &handle);
  if (value.status != ERROR_SUCCESS) return value;
  DWORD size = 0;
  value.status = ::RegQueryValueExW(handle, name, nullptr, &value.type, nullptr, &size);
  if (value.status == ERROR_SUCCESS) {
    value.bytes.resize(size);
    value.status =
        ::RegQueryValueExW(handle, name, nullptr, &value.type, value.bytes.data(), &size);
    value.bytes.resize(size);
  }
  ::RegCloseKey(handle);
  return value;
}

LSTATUS UserRegistryTest::WriteRaw(const wchar_t* key, const wchar_t* name, DWORD type,
                                   const std::vector<uint8_t>& bytes) {
  HKEY handle = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE | kView, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // Non-NUL bytes after the data: RegSetValueExW would count a NUL there in.
  std::vector<uint8_t> data = bytes;
  data.insert(data.end(), {'.', '.', '.', '.'});
  status = ::RegSetValueExW(handle, name, 0, type, data.data(), static_cast<DWORD>(bytes.size()));
  ::RegCloseKey(handle);
  return status;
}

LSTATUS UserRegistryTest::DeleteKey(const wchar_t* key) {
  return ::RegDeleteKeyExW(HKEY_CURRENT_USER, key, kView, 0);
}

// L"abc" gives 61 00 62 00 63 00: two bytes a unit, low byte first, no terminator.
std::vector<uint8_t> UserRegistryTest::Utf16Bytes(const std::wstring& text) {
  std::vector<uint8_t> bytes(text.size() * sizeof(wchar_t));
  std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

}  // namespace telemetry_test
