#pragma once

#include <string>

#include "platform/file.h"

namespace platform {

// An exclusive lock on a file of its own, held for the holder's lifetime, so
// that two programs never work on one target at once. The lock file is
// removed when the lock is let go.
class FileLock {
 public:
  enum class Outcome { kTaken, kHeldElsewhere, kFailed };

  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock at `path` without waiting. kFailed leaves an errno value
  // in *error.
  Outcome TryTake(const std::string& path, int* error);
  void Release();
  bool held() const { return !path_.empty(); }

 private:
  std::string path_;
  UniqueFd fd_;
};

}  // namespace platform
