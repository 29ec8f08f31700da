/*
 * Bridges UTF-8 paths, open handles, Win32 error codes and C runtime descriptors. NativePath and
 * FinalPathOf both produce verbatim paths, growing their buffers until the system's answer fits.
 * Failures show in the return value: an empty string or INVALID_HANDLE_VALUE.
 */
#include <io.h>

#include <cerrno>
#include <vector>

#include "platform/wide_text.h"
#include "platform/win32.h"

namespace platform {

std::wstring NativePath(const std::string& path) {
  std::wstring wide = Utf8ToWide(path);
  if (wide.empty()) return {};
  // Separators are changed first because the verbatim test below looks for backslashes.
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // Already verbatim: the caller meant every character as written.
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // A first guess that leaves room for the current folder in front of a relative path; the loop
  // covers longer results.
  std::vector<wchar_t> full(wide.size() + MAX_PATH);
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    // Here n is the size needed, terminating null included.
    full.resize(n + 1);
  }
  std::wstring absolute(full.begin(), full.end());
  // "\\.\" names devices; they never take the verbatim prefix.
  if (absolute.rfind(L"\\\\.\\", 0) == 0) return absolute;
  // Dropping two characters turns "\\host\share" into "host\share", which then follows "\\?\UNC\".
  if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

// The handle stays open and remains the caller's.
std::wstring FinalPathOf(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    // The length n excludes the terminating null, so n equal to the buffer's size would not be a
    // complete path.
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

// Several codes share one errno value, so the original code cannot be recovered from the result.
int ErrnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    // EIO also takes in codes that are no I/O failure, so it says little about the cause.
    default:
      return EIO;
  }
}

HANDLE HandleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  // -2 is what the runtime gives for a stream without a console.
  const intptr_t handle = ::_get_osfhandle(fd);
  if (handle == -1 || handle == -2) return INVALID_HANDLE_VALUE;
  // The handle is borrowed from the descriptor and must not be closed separately.
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace platform
