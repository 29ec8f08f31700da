#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace telemetry_test {

// Windows: points this process's HKEY_CURRENT_USER at a fresh key of its own
// (RegOverridePredefKey), so a test neither sees nor changes the user's real
// values, and removes that key afterwards.
class UserRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The key standing in for HKEY_CURRENT_USER, relative to the real one.
  const std::wstring& RootPath() const { return root_path_; }

  // Raw access below the stand-in, in the 32-bit view the program uses.
  struct RawValue {
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::vector<uint8_t> bytes;
  };
  static RawValue ReadRaw(const wchar_t* key, const wchar_t* name);
  static LSTATUS WriteRaw(const wchar_t* key, const wchar_t* name, DWORD type,
                          const std::vector<uint8_t>& bytes);
  static LSTATUS DeleteKey(const wchar_t* key);
  // UTF-16 units as the registry stores them, without a terminator.
  static std::vector<uint8_t> Utf16Bytes(const std::wstring& text);

 private:
  std::wstring root_path_;
  HKEY root_ = nullptr;
};

// Points HKEY_CURRENT_USER at the key `path` below the real one (the stand-in
// a parent test hands to a second process); false when that fails.
bool OverrideCurrentUser(const std::wstring& path);

}  // namespace telemetry_test
