#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock.h"

namespace platform {

FileLock::Outcome FileLock::TryTake(const std::string& path, int* error) {
  Release();
  // A holder removes the file before it lets go; a lock taken on a file
  // already removed guards nothing, so the name is opened again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
      *error = errno;
      return Outcome::kFailed;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return Outcome::kHeldElsewhere;
      *error = errno;
      return Outcome::kFailed;
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) != 0) {
      *error = errno;
      return Outcome::kFailed;
    }
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      path_ = path;
      fd_ = std::move(fd);
      return Outcome::kTaken;
    }
  }
  // Lost to other programs taking and letting go of it the whole time.
  return Outcome::kHeldElsewhere;
}

void FileLock::Release() {
  if (path_.empty()) return;
  // Removed while still held, so a program that opened it meanwhile sees
  // that its file is gone and opens the name again.
  ::unlink(path_.c_str());
  fd_.reset();
  path_.clear();
}

}  // namespace platform
