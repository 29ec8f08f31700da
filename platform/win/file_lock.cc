#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "platform/win/unique_handle.h"
#include "platform/win/win32.h"

namespace platform {

FileLock::Outcome FileLock::TryTake(const std::string& path, int* error) {
  Release();
  // Opened sharing nothing: a second holder's open fails with a sharing
  // violation, and the system removes the file with the last handle.
  UniqueHandle handle(::CreateFileW(NativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!handle.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
      return Outcome::kHeldElsewhere;
    }
    *error = ErrnoFromWin32(code);
    return Outcome::kFailed;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), 0);
  if (fd < 0) {
    *error = EMFILE;
    return Outcome::kFailed;
  }
  handle.release();
  path_ = path;
  fd_ = UniqueFd(fd);
  return Outcome::kTaken;
}

void FileLock::Release() {
  if (path_.empty()) return;
  fd_.reset();
  path_.clear();
}

}  // namespace platform
