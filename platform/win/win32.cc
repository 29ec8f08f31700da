/*
 * Holds the Win32 groundwork for paths, error codes, descriptors, command lines and access checks.
 * NativePath turns UTF-8 path text into the verbatim form, and FinalPathOf leads from an open
 * handle back to such a path. JoinQuotedArguments builds a command line through
 * AppendQuotedArgument, which may quote just the value of a switch. OthersMayChange judges a
 * security descriptor against a user's SID, which CurrentUserSid can supply, and a fixed list of
 * system SIDs built on first use.
 */
#include <io.h>
#include <windows.h>
// Needs windows.h first.
#include <sddl.h>

#include <cerrno>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/wide_text.h"
#include "platform/win/win32.h"

namespace platform {

// The prefix is added last because it switches off the system's own resolving of "." and "..":
// "C:/a/../b" becomes "C:\a\..\b", then "C:\b", then "\\?\C:\b".
std::wstring NativePath(const std::string& path) {
  std::wstring wide = Utf8ToWide(path);
  if (wide.empty()) return {};
  // The system does not convert separators in a verbatim path, so this comes before the prefix
  // test.
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // Already verbatim: the caller meant every character as written.
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  std::vector<wchar_t> full(wide.size() + MAX_PATH);
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    // On success n leaves out the terminating null and is below the buffer's size; for a buffer
    // too small it is the size needed.
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  std::wstring absolute(full.begin(), full.end());
  // "\\.\" names devices; they never take the verbatim prefix.
  if (absolute.rfind(L"\\\\.\\", 0) == 0) return absolute;
  // A share "\\host\share\x" gives up its two leading backslashes and becomes
  // "\\?\UNC\host\share\x".
  if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

namespace {

// The open file's path on its volume (FileNameInfo) joined to the drive whose
// name reaches that same file: for systems whose GetFinalPathNameByHandleW
// fails past MAX_PATH (Wine 8).
std::wstring PathThroughDrive(HANDLE handle) {
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  BY_HANDLE_FILE_INFORMATION wanted{};
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size())) ||
      !::GetFileInformationByHandle(handle, &wanted)) {
    return {};
  }
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  // FileNameLength counts bytes: 20 of them make 10 characters.
  const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  if (name.empty() || name[0] != L'\\') return {};
  wchar_t drives[512] = {};
  const DWORD length = ::GetLogicalDriveStringsW(511, drives);
  if (length == 0 || length > 511) return {};
  // The list reads "C:\", null, "D:\", null, null: a step passes one string and its null, and an
  // empty string ends the walk.
  for (const wchar_t* root = drives; *root != L'\0'; root += wcslen(root) + 1) {
    // Just the "C:" of the root is taken, since the name brings its own leading backslash.
    const std::wstring candidate = L"\\\\?\\" + std::wstring(root, 2) + name;
    // Asking for attributes alone, with full sharing, avoids conflicts with whoever has the file
    // open. Backup semantics let folders open too, and the reparse flag opens a link itself
    // instead of its target.
    HANDLE other = ::CreateFileW(
        candidate.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (other == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION found{};
    // The same path can exist on several drives; volume serial number and file index together tell
    // whether this is the same file.
    const bool same = ::GetFileInformationByHandle(other, &found) &&
                      found.dwVolumeSerialNumber == wanted.dwVolumeSerialNumber &&
                      found.nFileIndexHigh == wanted.nFileIndexHigh &&
                      found.nFileIndexLow == wanted.nFileIndexLow;
    ::CloseHandle(other);
    if (same) return candidate;
  }
  return {};
}

}  // namespace

std::wstring FinalPathOf(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // Whatever the reason for the failure, the search through the drives gets its try before the
    // result is empty.
    if (n == 0) return PathThroughDrive(handle);
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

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
    // A file briefly locked by another program looks like a refused one after this mapping; a
    // caller that wants to retry needs the Win32 code.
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
    default:
      return EIO;
  }
}

HANDLE HandleOf(int fd) {
  // Negative values are turned away before the runtime's own parameter check sees them.
  if (fd < 0) return INVALID_HANDLE_VALUE;
  // -2 is what the runtime gives for a stream without a console.
  const intptr_t handle = ::_get_osfhandle(fd);
  if (handle == -1 || handle == -2) return INVALID_HANDLE_VALUE;
  // The descriptor still owns this handle: closing the descriptor closes it, so the caller must
  // not.
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace platform

namespace platform {

namespace {

// A switch's name: '-' or '/' and letters up to a ':' with a value after it.
size_t SwitchValueStart(const std::wstring& argument) {
  // Zero means "not a switch"; otherwise the result is the index just after the colon, 3 for
  // "-D:C:\dir".
  if (argument.size() < 3 || (argument[0] != L'-' && argument[0] != L'/')) return 0;
  const size_t colon = argument.find(L':');
  if (colon == std::wstring::npos || colon < 2) return 0;
  // A blank before the colon means the colon belongs to ordinary text, as in "-a b:c".
  if (argument.find_first_of(L" \t") < colon) return 0;
  return colon + 1;
}

void AppendQuoted(const std::wstring& text, std::wstring* line) {
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : text) {
    *line += c;
    // Any other character ends the run, so backslashes inside the text stay single.
    backslashes = c == L'\\' ? backslashes + 1 : 0;
  }
  // A run of backslashes before the closing quote would escape it.
  line->append(backslashes, L'\\');
  *line += L'"';
}

bool SidFromText(const wchar_t* text, std::vector<unsigned char>* sid) {
  PSID made = nullptr;
  if (!::ConvertStringSidToSidW(text, &made)) return false;
  // The copy lets the system's allocation be freed here and leaves the caller with plain bytes.
  sid->assign(static_cast<unsigned char*>(made),
              static_cast<unsigned char*>(made) + ::GetLengthSid(made));
  ::LocalFree(made);
  return true;
}

// A SID held as its binary bytes, with the roles in which IsTrustedSid accepts it.
struct TrustedSid {
  std::vector<unsigned char> sid;
  bool may_own;  // CREATOR OWNER stands for whoever creates a child and owns nothing
};

// The SIDs besides the user's that may change the install folder: the
// Administrators, SYSTEM, TrustedInstaller and (for inherited entries) CREATOR OWNER.
const std::vector<TrustedSid>& TrustedSids() {
  // Built once, on the first call, and shared by later ones; C++ guards the initialisation against
  // concurrent threads.
  static const std::vector<TrustedSid> sids = [] {
    std::vector<TrustedSid> list;
    const std::pair<const wchar_t*, bool> known[] = {
        {L"S-1-5-32-544", true},
        {L"S-1-5-18", true},
        {L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},
        {L"S-1-3-0", false},
    };
    for (const auto& [text, may_own] : known) {
      TrustedSid entry{{}, may_own};
      // A SID that fails to convert is left out, which makes the check stricter, not looser.
      if (SidFromText(text, &entry.sid)) list.push_back(std::move(entry));
    }
    return list;
  }();
  return sids;
}

// With a null `user` just the fixed list counts; a null or malformed SID is refused.
bool IsTrustedSid(PSID sid, PSID user, bool as_owner) {
  if (sid == nullptr || !::IsValidSid(sid)) return false;
  if (user != nullptr && ::EqualSid(sid, user)) return true;
  for (const TrustedSid& trusted : TrustedSids()) {
    // As an owner, an entry without may_own is passed over, so CREATOR OWNER matches in access
    // entries alone.
    if ((trusted.may_own || !as_owner) &&
        ::EqualSid(sid, const_cast<unsigned char*>(trusted.sid.data()))) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool AppendQuotedArgument(const std::string& argument, bool always, std::wstring* line) {
  if (argument.find('"') != std::string::npos) return false;
  const std::wstring wide = Utf8ToWide(argument);
  // Utf8ToWide gives an empty string on failure, so empty output from non-empty input means
  // invalid text. The line is still untouched at this point.
  if (wide.empty() && !argument.empty()) return false;
  const size_t value = SwitchValueStart(wide);
  if (value > 0) {
    *line += wide.substr(0, value);
    AppendQuoted(wide.substr(value), line);
  } else if (always || wide.empty() || wide.find_first_of(L" \t") != std::wstring::npos) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    AppendQuoted(wide, line);
  } else {
    *line += wide;
  }
  return true;
}

bool JoinQuotedArguments(const std::vector<std::string>& arguments, std::wstring* line) {
  for (const std::string& argument : arguments) {
    *line += L' ';
    // On failure the line keeps the arguments appended so far and a trailing space, so the caller
    // should discard it.
    if (!AppendQuotedArgument(argument, false, line)) return false;
  }
  return true;
}

// Answers true whenever a query fails, so a descriptor that cannot be read counts as open to
// others.
bool OthersMayChange(PSECURITY_DESCRIPTOR descriptor, PSID user, bool folder_itself) {
  if (descriptor == nullptr) return true;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) return true;
  // An owner may always rewrite the access list.
  if (owner != nullptr && !IsTrustedSid(owner, user, true)) return true;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return true;
  if (!present || dacl == nullptr) return true;  // no list: everyone may do everything
  DWORD risky = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | FILE_DELETE_CHILD;
  // On a folder these two data rights mean adding files and adding subfolders.
  if (folder_itself) risky |= FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE;
  // One risky grant to an outsider settles the answer, so the order of the entries does not
  // matter.
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Such an entry is there for children to inherit and grants nothing on this object.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      case SYSTEM_AUDIT_ACE_TYPE:
      case SYSTEM_ALARM_ACE_TYPE:
        // Denials only narrow what the grants give; the grants alone decide.
        continue;
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & risky) == 0) continue;
        // SidStart is the first part of a SID stored inside the entry. Callback entries begin with
        // the same layout; their condition is not evaluated, so the grant counts as if it held.
        if (!IsTrustedSid(&allowed->SidStart, user, false)) return true;
        continue;
      }
      default:
        // A grant whose form is not known here may grant anything.
        return true;
    }
  }
  return false;
}

std::vector<unsigned char> CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  DWORD size = 0;
  ::GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  // The first query fails by design and just reports the size, which stays 0 if even that is
  // unavailable.
  std::vector<unsigned char> buffer(size);
  std::vector<unsigned char> sid;
  if (size > 0 && ::GetTokenInformation(raw, TokenUser, buffer.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    // User.Sid points into the buffer, so the bytes are copied out before the buffer goes.
    sid.assign(static_cast<unsigned char*>(user),
               static_cast<unsigned char*>(user) + ::GetLengthSid(user));
  }
  ::CloseHandle(raw);
  return sid;
}

}  // namespace platform
