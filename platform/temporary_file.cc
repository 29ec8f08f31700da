#include "platform/temporary_file.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/random_bytes.h"

namespace platform {

namespace {

// Tries for a fresh temporary name before giving up with EEXIST.
constexpr int kNameAttempts = 16;

std::string RandomSuffix() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (!FillRandomBytes(bytes, sizeof bytes)) return {};
  std::string suffix = ".";
  for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
  return suffix;
}

}  // namespace

UniqueFd CreateTemporary(const std::string& path, const ReplaceOptions& options,
                         std::string* temporary, int* error) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL;
  if (!options.temporary_suffix.empty()) {
    *temporary = path + options.temporary_suffix;
    // A fresh file every time: whatever stands at the name (a leftover, or a
    // link planted by another user) is never written through.
    const int removed = RemoveFile(*temporary);
    if (removed != 0 && removed != ENOENT) {
      *error = removed;
      return UniqueFd();
    }
    return OpenInFolder(*temporary, kFlags, options.mode, error);
  }
  *error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string suffix = RandomSuffix();
    if (suffix.empty()) {
      *error = EIO;
      break;
    }
    *temporary = path + suffix;
    UniqueFd fd = OpenInFolder(*temporary, kFlags, options.mode, error);
    if (fd.valid() || *error != EEXIST) return fd;
  }
  return UniqueFd();
}

}  // namespace platform
