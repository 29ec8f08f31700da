#include <fcntl.h>
#include <io.h>
#include <windows.h>
// Needs windows.h first.
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/temporary_file.h"
#include "platform/wide_text.h"
#include "platform/win/unique_handle.h"
#include "platform/win/win32.h"

namespace platform {

namespace {

// Other openers may read, write, rename and remove, as on POSIX: the engine
// reads and syncs its temporary file through second handles, and a file
// still open elsewhere must not block the final move.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One ReadFile or WriteFile moves at most this much.
constexpr size_t kMaxChunk = 1u << 30;

void SetError(int* error, int value) {
  if (error != nullptr) *error = value;
}

int LastError() {
  return ErrnoFromWin32(::GetLastError());
}

size_t LastSeparator(const std::string& path) {
  return path.find_last_of("/\\");
}

// A runtime descriptor that owns `handle` from now on; -1 with errno when the
// runtime's table is full (the handle is then closed).
int Adopt(UniqueHandle handle, int flags) {
  int runtime_flags = (flags & O_ACCMODE) == O_RDONLY ? _O_RDONLY : 0;
  if ((flags & O_APPEND) != 0) runtime_flags |= _O_APPEND;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), runtime_flags);
  if (fd < 0) {
    errno = EMFILE;
    return -1;
  }
  handle.release();
  return fd;
}

// The SID of this process's user and the default owner of what it creates
// (the Administrators group in an elevated process).
bool IsOwnSid(PSID owner) {
  UniqueHandle token;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  token.reset(raw);
  for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    ::GetTokenInformation(token.get(), kind, nullptr, 0, &size);
    if (size == 0) continue;
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), kind, buffer.data(), size, &size)) continue;
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    if (::EqualSid(sid, owner)) return true;
  }
  return false;
}

int CheckOwnPlainHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return LastError();
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if ((info.dwFileAttributes & kNotPlain) != 0) return EINVAL;
  if (info.nNumberOfLinks != 1) return EPERM;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD queried = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                          &owner, nullptr, nullptr, nullptr, &descriptor);
  // A file system without owners (FAT, exFAT) has no other user to fear.
  if (queried == ERROR_NOT_SUPPORTED || queried == ERROR_INVALID_FUNCTION) return 0;
  if (queried != ERROR_SUCCESS) return EPERM;
  const bool own = owner == nullptr || IsOwnSid(owner);
  ::LocalFree(descriptor);
  return own ? 0 : EPERM;
}

int ResizeHandle(HANDLE handle, int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
    return LastError();
  }
  return 0;
}

// Opens `path` (a NativePath) as open(2) would with `flags`, without following
// a reparse point (a symbolic link, a junction) at its last name: such a name
// fails with ELOOP. What it creates takes the folder's inherited permissions.
UniqueHandle OpenNative(const std::wstring& path, int flags, int* error, DWORD share = kShareAll) {
  DWORD access = FILE_READ_ATTRIBUTES | READ_CONTROL;
  switch (flags & O_ACCMODE) {
    case O_WRONLY:
      access |= GENERIC_WRITE;
      break;
    case O_RDWR:
      access |= GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      access |= GENERIC_READ;
      break;
  }
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0) disposition = (flags & O_EXCL) != 0 ? CREATE_NEW : OPEN_ALWAYS;
  if (path.empty()) {
    SetError(error, EINVAL);
    return UniqueHandle();
  }
  UniqueHandle handle(::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) {
    SetError(error, LastError());
    return handle;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    SetError(error, LastError());
    return UniqueHandle();
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link or junction leads elsewhere: refused. Other reparse points
    // (a cloud drive's placeholder, a deduplicated file) are the file itself
    // and open through the file system's filter, provided the name still
    // holds that same file when opened again.
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
      SetError(error, ELOOP);
      return UniqueHandle();
    }
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    if (!::GetFileInformationByHandle(handle.get(), &first)) {
      SetError(error, LastError());
      return UniqueHandle();
    }
    // The first handle goes before the second opens: a narrow share mode
    // would refuse the second.
    handle.reset();
    UniqueHandle plain(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!plain.valid() || !::GetFileInformationByHandle(plain.get(), &second)) {
      SetError(error, plain.valid() ? LastError() : ELOOP);
      return UniqueHandle();
    }
    if (first.dwVolumeSerialNumber != second.dwVolumeSerialNumber ||
        first.nFileIndexHigh != second.nFileIndexHigh ||
        first.nFileIndexLow != second.nFileIndexLow) {
      SetError(error, ELOOP);
      return UniqueHandle();
    }
    handle = std::move(plain);
  }
  // Cut only once the name proved to be a file of its own.
  if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY) {
    const int cut = ResizeHandle(handle.get(), 0);
    if (cut != 0) {
      SetError(error, cut);
      return UniqueHandle();
    }
  }
  SetError(error, 0);
  return handle;
}

UniqueFd OpenNativeFd(const std::wstring& path, int flags, int* error, DWORD share = kShareAll) {
  UniqueHandle handle = OpenNative(path, flags, error, share);
  if (!handle.valid()) return UniqueFd();
  const int fd = Adopt(std::move(handle), flags);
  if (fd < 0) SetError(error, errno);
  return UniqueFd(fd);
}

// `name` inside the open folder `dir_fd`, as a native path.
std::wstring PathInFolder(int dir_fd, const std::string& name) {
  const std::wstring folder = FinalPathOf(HandleOf(dir_fd));
  std::wstring leaf = Utf8ToWide(name);
  if (folder.empty() || leaf.empty()) return {};
  for (wchar_t& c : leaf) {
    if (c == L'/') c = L'\\';
  }
  return folder.back() == L'\\' ? folder + leaf : folder + L"\\" + leaf;
}

int WriteHandle(HANDLE handle, std::string_view data, const int64_t* offset) {
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min(data.size() - done, kMaxChunk));
    OVERLAPPED at{};
    if (offset != nullptr) {
      const auto position = static_cast<uint64_t>(*offset) + done;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
    }
    DWORD written = 0;
    if (!::WriteFile(handle, data.data() + done, chunk, &written,
                     offset != nullptr ? &at : nullptr)) {
      return LastError();
    }
    if (written == 0) return EIO;
    done += written;
  }
  return 0;
}

int MoveOnto(const std::string& from, const std::string& to) {
  const std::wstring source = NativePath(from);
  const std::wstring target = NativePath(to);
  if (source.empty() || target.empty()) return EINVAL;
  // Written through: the call returns once the move itself is on disk.
  if (!::MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LastError();
  }
  return 0;
}

int ReplaceThrough(const std::string& path, const ReplaceOptions& options,
                   const std::function<int(int fd)>& fill) {
  if (path.empty()) return ENOENT;
  std::string temporary;
  int error = 0;
  UniqueFd fd = CreateTemporary(path, options, &temporary, &error);
  if (!fd.valid()) return error;
  error = fill(fd.get());
  if (error == 0 && !::FlushFileBuffers(HandleOf(fd.get()))) error = LastError();
  if (::_close(fd.release()) != 0 && error == 0) error = errno;
  if (error == 0) error = MoveOnto(temporary, path);
  if (error != 0) RemoveFile(temporary);
  return error;
}

// Copies `from` over `to` through a flushed temporary beside `to`.
int CopyOver(const std::string& from, const std::string& to) {
  const std::wstring source = NativePath(from);
  if (source.empty()) return EINVAL;
  UniqueHandle in(::CreateFileW(source.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) return LastError();
  std::vector<char> buffer(1 << 20);
  return ReplaceThrough(to, ReplaceOptions{}, [&](int out) {
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
        return LastError();
      }
      if (n == 0) return 0;
      const int error = WriteAll(out, std::string_view(buffer.data(), n));
      if (error != 0) return error;
    }
  });
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    const int saved = errno;
    ::_close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

int WriteAll(int fd, std::string_view data) {
  return WriteHandle(HandleOf(fd), data, nullptr);
}

int WriteAllAt(int fd, std::string_view data, int64_t offset) {
  if (offset < 0) return EINVAL;
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  // A positioned WriteFile moves the handle's offset; put it back as pwrite keeps it.
  LARGE_INTEGER zero{};
  LARGE_INTEGER was{};
  const bool known = ::SetFilePointerEx(handle, zero, &was, FILE_CURRENT) != 0;
  const int error = WriteHandle(handle, data, &offset);
  if (known) ::SetFilePointerEx(handle, was, nullptr, FILE_BEGIN);
  return error;
}

// The Windows side hands descriptors of pipes, not sockets, to other processes.
int SendAll(int fd, std::string_view data) {
  return WriteAll(fd, data);
}

UniqueFd OpenAt(int dir_fd, const std::string& name, int flags, mode_t, int* error) {
  return OpenNativeFd(PathInFolder(dir_fd, name), flags, error);
}

UniqueFd OpenInFolder(const std::string& path, int flags, mode_t, int* error) {
  if (path.empty()) {
    SetError(error, ENOENT);
    return UniqueFd();
  }
  return OpenNativeFd(NativePath(path), flags, error);
}

int OwnPlainFileError(const struct stat& info) {
  // The runtime's stat knows neither owners nor link counts; CheckOwnPlainFile does.
  return S_ISREG(info.st_mode) ? 0 : EINVAL;
}

int CheckOwnPlainFile(int fd) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  return CheckOwnPlainHandle(handle);
}

UniqueFd OpenOwnFileAt(int dir_fd, const std::string& name, int* error) {
  // Others may read but neither write, rename nor remove it while it is
  // open: what was checked through this descriptor stays what is there.
  UniqueFd fd = OpenNativeFd(PathInFolder(dir_fd, name), O_RDONLY, error, FILE_SHARE_READ);
  if (!fd.valid()) return fd;
  const int check = CheckOwnPlainFile(fd.get());
  if (check != 0) {
    SetError(error, check);
    return UniqueFd();
  }
  return fd;
}

bool RemoveFileAt(int dir_fd, const std::string& name) {
  const std::wstring path = PathInFolder(dir_fd, name);
  return !path.empty() && ::DeleteFileW(path.c_str()) != 0;
}

int SyncFolderOf(const std::string& path) {
  return path.empty() ? ENOENT : 0;
}

int ReplaceFileContents(const std::string& path, std::string_view data,
                        const ReplaceOptions& options) {
  return ReplaceThrough(path, options, [data](int fd) { return WriteAll(fd, data); });
}

bool IsDiskFullError(int error) {
  // A full quota maps to ENOSPC too (ErrnoFromWin32); there is no EDQUOT.
  return error == ENOSPC;
}

int MoveFileOver(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return ENOENT;
  const int error = MoveOnto(from, to);
  if (error != EXDEV) return error;
  // Across volumes the target appears whole or not at all, like the rename.
  const int copied = CopyOver(from, to);
  if (copied != 0) return copied;
  // A source that cannot be removed stays behind; the move has happened.
  RemoveFile(from);
  return 0;
}

int64_t ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE || offset < 0) {
    errno = handle == INVALID_HANDLE_VALUE ? EBADF : EINVAL;
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD n = 0;
  if (!::ReadFile(handle, buffer, static_cast<DWORD>(std::min(size, kMaxChunk)), &n, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = LastError();
    return -1;
  }
  return n;
}

int DuplicateForReading(int fd) {
  // A fresh open of the same file: its offset is its own, so positioned
  // reads never move the writer's.
  UniqueHandle handle(::ReOpenFile(HandleOf(fd), GENERIC_READ, kShareAll, 0));
  if (!handle.valid()) {
    errno = LastError();
    return -1;
  }
  return Adopt(std::move(handle), O_RDONLY);
}

int CloseDescriptor(int fd) {
  return ::_close(fd) == 0 ? 0 : errno;
}

int SyncFileData(int fd) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  if (::FlushFileBuffers(handle)) return 0;
  if (::GetLastError() != ERROR_ACCESS_DENIED) return LastError();
  // Flushing needs write access; the flush covers the file, whichever handle asks.
  UniqueHandle writer(::ReOpenFile(handle, GENERIC_WRITE, kShareAll, 0));
  if (!writer.valid()) return LastError();
  return ::FlushFileBuffers(writer.get()) ? 0 : LastError();
}

int ResizeFile(int fd, int64_t size) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  if (size < 0) return EINVAL;
  return ResizeHandle(handle, size);
}

int ReserveFileSpace(int fd, int64_t size) {
  if (size <= 0) return 0;
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = size;
  if (::SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation)) {
    return 0;
  }
  // File systems without the call (FAT, Wine) keep the length sparse.
  const int error = LastError();
  return error == ENOSYS || error == EINVAL ? 0 : error;
}

int IdentifyFile(int fd, FileIdentity* identity) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return LastError();
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  identity->regular = (info.dwFileAttributes & kNotPlain) == 0;
  identity->device = info.dwVolumeSerialNumber;
  identity->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  return 0;
}

bool NameExists(const std::string& path) {
  // The attributes of the name itself: a reparse point is not followed.
  const std::wstring native = NativePath(path);
  return !native.empty() && ::GetFileAttributesW(native.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int RemoveFile(const std::string& path) {
  if (path.empty()) return ENOENT;
  const std::wstring native = NativePath(path);
  if (native.empty()) return EINVAL;
  return ::DeleteFileW(native.c_str()) ? 0 : LastError();
}

bool CanReadWrite(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring native = NativePath(path);
  if (native.empty()) return false;
  UniqueHandle handle(::CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return handle.valid();
}

int CreateFolders(const std::string& path) {
  if (path.empty()) return ENOENT;
  std::wstring native = NativePath(path);
  if (native.empty()) return EINVAL;
  while (native.size() > 1 && native.back() == L'\\') native.pop_back();
  // Up from the folder to the first part that exists, then down creating.
  std::vector<std::wstring> missing;
  for (std::wstring part = native;;) {
    const DWORD attributes = ::GetFileAttributesW(part.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
      break;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return ErrnoFromWin32(error);
    }
    missing.push_back(part);
    const size_t separator = part.rfind(L'\\');
    // The volume's root never goes missing; a path that runs out has no volume.
    if (separator == std::wstring::npos || separator < 4) return ENOENT;
    part.resize(separator);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!::CreateDirectoryW(it->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return LastError();
    }
  }
  return 0;
}

FILE* OpenStream(UniqueFd& fd, const char* mode) {
  FILE* file = ::_fdopen(fd.get(), mode);
  if (file != nullptr) fd.release();
  return file;
}

int StreamDescriptor(FILE* file) {
  return file == nullptr ? -1 : ::_fileno(file);
}

int SeekStream(FILE* file, int64_t offset, int origin) {
  if (file == nullptr) return -1;
  return ::_fseeki64(file, offset, origin) == 0 ? 0 : -1;
}

int64_t StreamPosition(FILE* file) {
  if (file == nullptr) return -1;
  return ::_ftelli64(file);
}

int MakeOwnerExecutable(int) {
  // Windows runs any file it may read; there is no bit to add.
  return 0;
}

std::string OpenFilePath(int fd) {
  return WideToUtf8(FinalPathOf(HandleOf(fd)));
}

bool IsOnNoExecMount(int) {
  return false;
}

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t separator = LastSeparator(path);
  if (separator == std::string::npos) {
    folder->clear();
    *name = path;
    return;
  }
  *folder = path.substr(0, separator + 1);
  *name = path.substr(separator + 1);
}

}  // namespace platform
