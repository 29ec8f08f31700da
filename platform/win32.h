#pragma once

#include <windows.h>

#include <string>

// Helpers shared by the -win.cc sources only; nothing outside platform/
// includes this header.
namespace platform {

// `path` (UTF-8, '/' or '\' as separators) as the wide path Win32 calls
// take: made absolute and given the "\\?\" prefix ("\\?\UNC\" for a share),
// so names past MAX_PATH work and the names' characters are taken as they
// are. Empty when the text is not UTF-8 or the path cannot be resolved.
std::wstring NativePath(const std::string& path);

// The path the system resolves the open file or folder to, in the "\\?\"
// form that NativePath keeps as it is; empty on failure.
std::wstring FinalPathOf(HANDLE handle);

// The errno value closest to a Win32 error code (EIO for anything unlisted).
int ErrnoFromWin32(DWORD error);

// The Win32 handle behind a C runtime descriptor; INVALID_HANDLE_VALUE when
// the descriptor is not open.
HANDLE HandleOf(int fd);

}  // namespace platform
