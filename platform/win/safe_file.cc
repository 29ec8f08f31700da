/*
 * Opens a folder by walking its path from the volume's root, one name at a time, and refuses it
 * where CheckTrust finds that another user may change a folder or link on the way. WalkFolder
 * opens each entry without following it and puts a link's target back into the list of names still
 * to walk. On success the last handle becomes a file descriptor; on failure a Walk carries the
 * Win32 code, the errno value and the part that failed. WriteProbeFile tests a folder by creating,
 * writing and removing a file in it.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// Needs windows.h first.
#include <aclapi.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/file.h"
#include "platform/safe_file.h"
#include "platform/wide_text.h"
#include "platform/win/unique_handle.h"
#include "platform/win/win32.h"

namespace platform {

namespace {

// The 41st link ends the walk with ELOOP, which also stops links that lead in a circle.
constexpr int kMaxLinks = 40;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// READ_CONTROL is what lets CheckTrust read the owner and access list through the handle.
constexpr DWORD kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

struct Walk {
  FolderHandle result;
  DWORD system_error = ERROR_SUCCESS;
};

Walk Failed(DWORD system_error, int error, const std::wstring& part, bool untrusted = false) {
  Walk walk;
  walk.system_error = system_error;
  walk.result.error = error;
  walk.result.untrusted = untrusted;
  walk.result.part = WideToUtf8(part);
  return walk;
}

Walk Failed(DWORD system_error, const std::wstring& part) {
  return Failed(system_error, ErrnoFromWin32(system_error), part);
}

// "\\?\C:\a\b" as its root "\\?\C:\" (or "\\?\UNC\server\share\") and its
// parts; false when there is no such root.
bool SplitNative(const std::wstring& path, std::wstring* root, std::deque<std::wstring>* parts) {
  static const std::wstring kUnc = L"\\\\?\\UNC\\";
  static const std::wstring kLocal = L"\\\\?\\";
  size_t start = 0;
  // In "\\?\UNC\srv\share\a" the server ends at 11 and the share at 17, so the root is
  // "\\?\UNC\srv\share\" and the parts start at 18. An empty share name is refused.
  if (path.rfind(kUnc, 0) == 0) {
    const size_t server_end = path.find(L'\\', kUnc.size());
    if (server_end == std::wstring::npos) return false;
    size_t share_end = path.find(L'\\', server_end + 1);
    if (share_end == std::wstring::npos) share_end = path.size();
    if (share_end == server_end + 1) return false;
    *root = path.substr(0, share_end) + L"\\";
    start = share_end + 1;
  } else if (path.rfind(kLocal, 0) == 0 && path.size() >= kLocal.size() + 2 &&
             path[kLocal.size() + 1] == L':') {
    *root = path.substr(0, kLocal.size() + 2) + L"\\";
    // For "\\?\C:\a\b" this is 4 + 3 = 7, the index of a.
    start = kLocal.size() + 3;
  } else {
    return false;
  }
  parts->clear();
  while (start < path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    if (end > start) parts->push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// The folder at `path` itself, a reparse point at its name not followed.
UniqueHandle OpenFolderEntry(const std::wstring& path, bool follow) {
  // CreateFileW opens a folder only with this flag. It opens plain files as well, so WalkFolder
  // checks the directory attribute itself.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return UniqueHandle(::CreateFileW(path.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                    flags, nullptr));
}

// ERROR_SUCCESS when the open folder may be trusted, ERROR_ACCESS_DENIED when
// another user may change it; a file system without access lists (FAT) has
// no other user to fear.
DWORD CheckTrust(HANDLE handle, PSID user, bool folder_itself) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD queried = ::GetSecurityInfo(handle, SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (queried == ERROR_NOT_SUPPORTED || queried == ERROR_INVALID_FUNCTION) return ERROR_SUCCESS;
  if (queried != ERROR_SUCCESS) return queried;
  const bool others = OthersMayChange(descriptor, user, folder_itself);
  ::LocalFree(descriptor);
  return others ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

Walk WalkFolder(const std::string& path, bool create) {
  const std::wstring native = NativePath(path.empty() ? "." : path);
  std::wstring root;
  std::deque<std::wstring> pending;
  if (native.empty() || !SplitNative(native, &root, &pending)) {
    return Failed(ERROR_INVALID_NAME, EINVAL, Utf8ToWide(path));
  }
  std::vector<unsigned char> user_sid = CurrentUserSid();
  PSID user = user_sid.empty() ? nullptr : user_sid.data();

  // At the top of each round of the loop below, current ends in a backslash and names a folder
  // that is open and already checked, so the next path is formed by plain appending.
  std::wstring current = root;
  UniqueHandle folder = OpenFolderEntry(current, true);
  if (!folder.valid()) return Failed(::GetLastError(), current);
  DWORD trust = CheckTrust(folder.get(), user, pending.empty());
  if (trust != ERROR_SUCCESS) return Failed(trust, EPERM, current, trust == ERROR_ACCESS_DENIED);

  int links = 0;
  while (!pending.empty()) {
    const std::wstring part = pending.front();
    pending.pop_front();
    // NativePath resolved the dots already; a verbatim path keeps them as names.
    if (part == L"." || part == L"..") return Failed(ERROR_INVALID_NAME, EINVAL, part);
    const std::wstring next = current + part;
    UniqueHandle entry = OpenFolderEntry(next, false);
    if (!entry.valid()) {
      const DWORD error = ::GetLastError();
      if (!create || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)) {
        return Failed(error, next);
      }
      // Made only below a folder that passed the check; it inherits that
      // folder's access list.
      if (!::CreateDirectoryW(next.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return Failed(::GetLastError(), next);
      }
      // Whoever created it, this call or another process a moment earlier, the new entry is opened
      // and checked like one found in place.
      entry = OpenFolderEntry(next, false);
      if (!entry.valid()) return Failed(::GetLastError(), next);
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
      return Failed(::GetLastError(), next);
    }
    const bool last = pending.empty();
    // Reparse points that are not name surrogates do not lead to another name, so they are handled
    // like ordinary entries.
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        IsReparseTagNameSurrogate(tag.ReparseTag)) {
      // A link or junction leads elsewhere: followed only when the user or
      // the system made it, and then its target is walked part by part.
      trust = CheckTrust(entry.get(), user, false);
      if (trust != ERROR_SUCCESS) return Failed(trust, EPERM, next, trust == ERROR_ACCESS_DENIED);
      if (++links > kMaxLinks) return Failed(ERROR_CANT_RESOLVE_FILENAME, ELOOP, next);
      UniqueHandle through = OpenFolderEntry(next, true);
      if (!through.valid()) return Failed(::GetLastError(), next);
      std::wstring target_root;
      std::deque<std::wstring> target_parts;
      if (!SplitNative(FinalPathOf(through.get()), &target_root, &target_parts)) {
        return Failed(ERROR_CANT_RESOLVE_FILENAME, ELOOP, next);
      }
      // With "C:\a\link\c" and a link to "D:\x\y", pending goes from c to x, y, c and current
      // becomes "\\?\D:\"; what followed the link is walked after its target.
      pending.insert(pending.begin(), target_parts.begin(), target_parts.end());
      current = target_root;
      folder = OpenFolderEntry(current, true);
      if (!folder.valid()) return Failed(::GetLastError(), current);
      // With nothing pending, the link was the last name and led to a root, which is then the
      // folder asked for.
      trust = CheckTrust(folder.get(), user, pending.empty());
      if (trust != ERROR_SUCCESS)
        return Failed(trust, EPERM, current, trust == ERROR_ACCESS_DENIED);
      continue;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Failed(ERROR_DIRECTORY, ENOTDIR, next);
    }
    trust = CheckTrust(entry.get(), user, last);
    if (trust != ERROR_SUCCESS) return Failed(trust, EPERM, next, trust == ERROR_ACCESS_DENIED);
    folder = std::move(entry);
    current = next + L"\\";
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(folder.get()), _O_RDONLY);
  if (fd < 0) return Failed(ERROR_TOO_MANY_OPEN_FILES, EMFILE, current);
  // The descriptor owns the handle now; released any earlier, it would leak when _open_osfhandle
  // fails.
  folder.release();
  Walk walk;
  walk.result.fd.reset(fd);
  return walk;
}

}  // namespace

FolderHandle OpenFolderChecked(const std::string& path, bool create, DWORD* system_error) {
  Walk walk = WalkFolder(path, create);
  if (system_error != nullptr) *system_error = walk.system_error;
  return std::move(walk.result);
}

FolderHandle OpenFolderSafely(const std::string& path, bool create) {
  return OpenFolderChecked(path, create, nullptr);
}

int WriteProbeFile(int dir_fd, const std::string& name, const std::string& data) {
  // O_EXCL makes the open fail on a name that exists, so no other file is written over.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL;
  int error = 0;
  UniqueFd fd = OpenAt(dir_fd, name, kFlags, 0600, &error);
  if (!fd.valid() && error == EEXIST) {
    // A probe of ours left by an interrupted test may go; anything else
    // under that name (a reparse point above all) is not ours to touch.
    UniqueFd old = OpenOwnFileAt(dir_fd, name, &error);
    FileIdentity identity;
    // A leftover of the same data can be cut short but not longer, so a larger file is left alone.
    if (!old.valid() || IdentifyFile(old.get(), &identity) != 0 ||
        identity.size > static_cast<int64_t>(data.size())) {
      return EEXIST;
    }
    // Windows may keep the name taken until the last handle is closed, so this one goes first.
    old.reset();
    if (!RemoveFileAt(dir_fd, name)) return EEXIST;
    fd = OpenAt(dir_fd, name, kFlags, 0600, &error);
  }
  if (!fd.valid()) return error;
  error = WriteAll(fd.get(), data);
  // Closing can report a write error late; the first error is the one returned. The release keeps
  // fd from closing it a second time.
  if (::_close(fd.release()) != 0 && error == 0) error = errno;
  RemoveFileAt(dir_fd, name);
  return error;
}

}  // namespace platform
