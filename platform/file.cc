/*
 * Passes a descriptor's ownership out of a UniqueFd.
 */
#include "platform/file.h"

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  // From here the caller must close it.
  fd_ = -1;
  return fd;
}

}  // namespace platform
