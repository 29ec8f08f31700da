/*
 * Moves a lock between objects, leaving the source not held.
 */
#include "platform/file_lock.h"

#include <utility>

namespace platform {

// A plain string move may leave text behind, and held() tests path_ for emptiness.
FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), fd_(std::move(other.fd_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::exchange(other.path_, std::string());
    fd_ = std::move(other.fd_);
  }
  return *this;
}

}  // namespace platform
