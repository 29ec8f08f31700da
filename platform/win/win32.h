#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/safe_file.h"

// Helpers shared by the -win.cc sources only; nothing outside platform/
// includes this header.
namespace platform {

// ERROR_ELEVATION_REQUIRED, which MinGW's headers lack.
constexpr DWORD kErrorElevationRequired = 740;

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

// Appends one argument so that the C runtime's and CommandLineToArgvW's parse
// read it back exactly: in quotes when `always` or when it is empty or holds
// a space or a tab, backslashes doubled only right before the closing quote.
// The value of a switch "-X:value" is always quoted, its "-X:" left outside
// ( -D:"C:\dir\\" ). False for text with a '"', which no quoting carries
// safely through every parser, and for text that is not UTF-8.
bool AppendQuotedArgument(const std::string& argument, bool always, std::wstring* line);
// The arguments so quoted, each after a space; false as above.
bool JoinQuotedArguments(const std::vector<std::string>& arguments, std::wstring* line);

// Whether the security descriptor lets anyone but `user`, the Administrators,
// SYSTEM, TrustedInstaller or CREATOR OWNER change what it guards: an owner
// outside those, no access list at all, or an access entry that grants
// another SID writing, appending, deleting children, deleting, WRITE_DAC,
// WRITE_OWNER, GENERIC_WRITE or GENERIC_ALL. For a folder on the way
// (`folder_itself` false) adding entries is allowed, as on a sticky folder:
// only what lets others remove or replace ours counts.
bool OthersMayChange(PSECURITY_DESCRIPTOR descriptor, PSID user, bool folder_itself);
// This process's user; empty on failure.
std::vector<unsigned char> CurrentUserSid();

// OpenFolderSafely that also gives the Win32 error code of the failing step
// (ERROR_ACCESS_DENIED for a refused part).
FolderHandle OpenFolderChecked(const std::string& path, bool create, DWORD* system_error);

}  // namespace platform
