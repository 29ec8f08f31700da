#include "engine/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace quern {

namespace {

// Keeps errno across clean-up calls, so the caller sees the failure's cause.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

void CloseKeepingErrno(int fd) {
  ErrnoKeeper keep;
  ::close(fd);
}

bool FsyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  if (!ok) {
    CloseKeepingErrno(fd);
    return false;
  }
  return ::close(fd) == 0;
}

// The folder holding `path`, as a path that open() accepts ("." for a bare name).
std::string FolderOf(const std::string& path) {
  std::string folder = GetDirectory(path);
  if (folder.empty()) return path.size() > 0 && path[0] == '/' ? "/" : ".";
  return folder;
}

bool SyncFolder(const std::string& path) {
  return FsyncPath(FolderOf(path), O_RDONLY | O_DIRECTORY);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies `from` into a fresh file beside `to`, syncs it and renames it over
// `to`, so a reader of `to` sees either the old or the whole new file.
bool CopyAcross(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    CloseKeepingErrno(in);
    return false;
  }
  std::string temp = to + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int out = ::mkostemp(name.data(), O_CLOEXEC);
  if (out < 0) {
    CloseKeepingErrno(in);
    return false;
  }
  temp.assign(name.data());
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ok = ok && ::fchmod(out, info.st_mode & 07777) == 0 && ::fsync(out) == 0;
  {
    ErrnoKeeper keep;
    ::close(in);
  }
  if (::close(out) != 0) ok = false;
  ok = ok && ::rename(temp.c_str(), to.c_str()) == 0;
  if (!ok) {
    ErrnoKeeper keep;
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(to);
  return true;
}

}  // namespace

std::string AppendFileName(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::string GetDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash);
}

std::string GetFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(slash + 1);
}

bool CreateFixedSizeFile(const std::string& path, int64_t size) {
  if (path.empty() || size < 0) {
    errno = EINVAL;
    return false;
  }
  const std::string directory = GetDirectory(path);
  if (!directory.empty()) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
      errno = error.value();
      return false;
    }
  }
  // No O_TRUNC: an existing file keeps its bytes below `size`.
  int fd = OpenInFolder(path, O_RDWR | O_CREAT);
  if (fd >= 0 && !IsOwnPlainFile(fd)) {
    ::close(fd);
    fd = -1;
    errno = ELOOP;
  }
  if (fd < 0 && (errno == ELOOP || errno == EACCES || errno == EPERM)) {
    // Something that is not ours stands at the name: put a new file there.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    fd = OpenInFolder(path, O_RDWR | O_CREAT | O_EXCL);
  }
  if (fd < 0) return false;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    CloseKeepingErrno(fd);
    return false;
  }
  if (size > 0) {
    // Reserve real blocks; file systems without fallocate keep the sparse length.
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
      ::close(fd);
      errno = error;
      return false;
    }
  }
  return ::close(fd) == 0;
}

int64_t GetFileSize(const std::string& path) {
  FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return -1;
  struct stat info {};
  int64_t size = -1;
  if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode)) size = GetFileSize(file);
  CloseFile(file);
  return size;
}

int64_t GetFileSize(FILE* file) {
  if (file == nullptr) return -1;
  if (FileSeek(file, 0, SEEK_END) != 0) return -1;
  return static_cast<int64_t>(::ftello(file));
}

bool FileIsRW(const std::string& path) {
  if (path.empty()) return false;
  return ::access(path.c_str(), R_OK | W_OK) == 0;
}

int OpenInFolder(const std::string& path, int flags, int mode) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  const int fd = ::openat(folder, GetFileName(path).c_str(), flags | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
  CloseKeepingErrno(folder);
  return fd;
}

bool IsOwnPlainFile(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
         info.st_nlink == 1;
}

FILE* OpenFile(const std::string& path, const std::string& mode) {
  if (path.empty()) return nullptr;
  const bool update = mode == "rb+";
  if (!update && mode != "rb") {
    errno = EINVAL;
    return nullptr;
  }
  // Close-on-exec, so a started setup program inherits no engine file.
  const int fd = OpenInFolder(path, update ? O_RDWR : O_RDONLY);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, mode.c_str());
  if (file == nullptr) CloseKeepingErrno(fd);
  return file;
}

void CloseFile(FILE* file) {
  if (file != nullptr) std::fclose(file);
}

bool SyncFolderOf(const std::string& path) {
  return SyncFolder(path);
}

bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  return std::remove(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) {
    errno = ENOENT;
    return false;
  }
  // The move itself is written through (the folder syncs below); the file's
  // own data is left to the system's writeback, as any download tool does:
  // waiting for a gigabyte to reach the disk here would double a fast
  // download's time. A copy to another file system is synced in full.
  if (::rename(from.c_str(), to.c_str()) == 0) {
    // The move has happened; a failing folder sync cannot undo it, so it
    // does not turn the result into a failure.
    SyncFolder(to);
    if (FolderOf(from) != FolderOf(to)) SyncFolder(from);
    return true;
  }
  if (errno != EXDEV) return false;
  if (!CopyAcross(from, to)) return false;
  // Like a copying move elsewhere: a source that cannot be removed stays
  // behind, the move itself has succeeded.
  if (::unlink(from.c_str()) == 0) SyncFolder(from);
  return true;
}

int FileSeek(FILE* file, int64_t offset, int origin) {
  if (file == nullptr) return -1;
  return ::fseeko(file, static_cast<off_t>(offset), origin);
}

int LastErrorCode() {
  return errno;
}

std::string ErrorText(int code) {
  char buffer[256] = {};
  // GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace quern
