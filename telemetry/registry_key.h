#pragma once

#include <string>

// One key of the current user's small settings store, which stands where the
// user's registry would: keys named by paths such as "SOFTWARE\Pelora", each
// holding named values. The store is one JSON file in the program's folder
// under the user's configuration folder; every change rewrites it atomically,
// and a store that is missing or cannot be read as such holds no keys.
class RegistryKey {
 public:
  // Results besides 0 (success) and errno values of failed file operations.
  static constexpr int kOk = 0;
  static constexpr int kFail = -1;             // no such value, or an empty one
  static constexpr int kInvalidDataType = -2;  // the value is not text

  // `store_path` empty: the current user's store (CurrentUserStorePath()).
  explicit RegistryKey(std::string subkey, std::string store_path = {});
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens the key; with `create` a missing key is added to the store first.
  // Without it a missing key (or store) gives ENOENT.
  int Open(bool create);
  // Sets `text` to the value's text, up to its first NUL. kFail, with `text`
  // unchanged, when the key is closed or the value is missing or empty.
  // kInvalidDataType when the value is not text; `text` then holds its JSON form.
  int QueryString(const std::string& name, std::string* text) const;
  // Stores `text` as the value `name` of the open key (EBADF when closed).
  int SetString(const std::string& name, const std::string& text);
  void Close();
  bool IsOpen() const { return open_; }

  // The store file: "<user configuration folder>/pelora/registry.json".
  // Empty when the user has no configuration folder.
  static std::string CurrentUserStorePath();

 private:
  std::string subkey_;
  std::string store_path_;
  bool open_ = false;
};
