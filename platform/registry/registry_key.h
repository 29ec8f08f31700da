#pragma once

#include <string>

namespace platform {

// One key of the current user's registry, below its root. On Windows that is
// HKEY_CURRENT_USER seen through the 32-bit view (KEY_WOW64_32KEY), where the
// 32-bit program keeps the same values; text values are REG_SZ stored without
// a terminating NUL. Elsewhere a small settings store stands in for it: one
// JSON file of keys (paths such as "SOFTWARE\Pelora") and their named values
// in the program's folder under the user's configuration folder; every change
// rewrites it atomically, and a store that cannot be read holds no keys.
class RegistryKey {
 public:
  // Results besides these: the system's error code of a failed call (an errno
  // value, or a Win32 error code on Windows).
  static constexpr int kOk = 0;
  static constexpr int kFail = -1;             // no such value, or an empty one
  static constexpr int kInvalidDataType = -2;  // the value is not text (not REG_SZ)

  explicit RegistryKey(std::string subkey);
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // With `create`, opens the key for reading and writing and adds it first
  // when missing. Without, opens an existing key for reading only: a missing
  // key is an error (ENOENT, ERROR_FILE_NOT_FOUND) and SetString is refused
  // (EBADF, ERROR_ACCESS_DENIED).
  int Open(bool create);
  // Sets `text` to the value's text up to its first NUL, whether or not one
  // was stored (an odd last byte on Windows is dropped). kFail, with `text`
  // unchanged, when the key is closed or the value is missing or empty (on
  // Windows also when it is over 64 KiB: no identifier is that long).
  // kInvalidDataType when the value is not text: `text` then holds its data
  // read as text (its JSON form; on Windows its bytes as UTF-16, or nothing
  // when they are not valid UTF-16).
  int QueryString(const std::string& name, std::string* text) const;
  // Stores `text` as the value `name` (REG_SZ on Windows, its length exactly
  // twice its UTF-16 characters). EBADF / ERROR_INVALID_HANDLE when closed.
  int SetString(const std::string& name, const std::string& text);
  void Close();
  bool IsOpen() const;

  // The store file: "<user configuration folder>/pelora/registry.json";
  // empty when the user has no configuration folder, and on Windows, where
  // the registry itself holds the values.
  static std::string CurrentUserStorePath();

 private:
  std::string subkey_;
  bool open_ = false;
  bool writable_ = false;
  std::string store_path_;  // the store file, fixed at construction (not Windows)
  void* handle_ = nullptr;  // the open key (HKEY) on Windows
};

}  // namespace platform
