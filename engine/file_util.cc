#include "engine/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file.h"

namespace quern {

namespace {

// The failure's errno, where the callers of these helpers look for it.
bool Fail(int error) {
  errno = error;
  return false;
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
  int error = 0;
  platform::UniqueFd fd = platform::OpenInFolder(path, O_RDWR | O_CREAT, 0644, &error);
  if (fd.valid() && platform::CheckOwnPlainFile(fd.get()) != 0) {
    fd.reset();
    error = ELOOP;
  }
  if (!fd.valid() && (error == ELOOP || error == EACCES || error == EPERM)) {
    // Something that is not ours stands at the name: put a new file there.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    fd = platform::OpenInFolder(path, O_RDWR | O_CREAT | O_EXCL, 0644, &error);
  }
  if (!fd.valid()) return Fail(error);
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return false;
  if (size > 0) {
    // Reserve real blocks; file systems without fallocate keep the sparse length.
    error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size));
    if (error != 0 && error != EOPNOTSUPP && error != EINVAL) return Fail(error);
  }
  return ::close(fd.release()) == 0;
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
  int error = 0;
  platform::UniqueFd fd = platform::OpenInFolder(path, flags, static_cast<mode_t>(mode), &error);
  if (!fd.valid()) {
    errno = error;
    return -1;
  }
  return fd.release();
}

bool IsOwnPlainFile(int fd) {
  return platform::CheckOwnPlainFile(fd) == 0;
}

FILE* OpenFile(const std::string& path, const std::string& mode) {
  if (path.empty()) return nullptr;
  const bool update = mode == "rb+";
  if (!update && mode != "rb") {
    errno = EINVAL;
    return nullptr;
  }
  // Close-on-exec, so a started setup program inherits no engine file.
  int error = 0;
  platform::UniqueFd fd = platform::OpenInFolder(path, update ? O_RDWR : O_RDONLY, 0, &error);
  if (!fd.valid()) {
    errno = error;
    return nullptr;
  }
  FILE* file = ::fdopen(fd.get(), mode.c_str());
  if (file != nullptr) fd.release();  // the stream owns it now
  return file;
}

void CloseFile(FILE* file) {
  if (file != nullptr) std::fclose(file);
}

bool SyncFolderOf(const std::string& path) {
  const int error = platform::SyncFolderOf(path);
  return error == 0 || Fail(error);
}

bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  return std::remove(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  // The move itself is written through (the folders are synced); the file's
  // own data is left to the system's writeback, as any download tool does:
  // waiting for a gigabyte to reach the disk here would double a fast
  // download's time. A copy to another file system is synced in full.
  const int error = platform::MoveFileOver(from, to);
  return error == 0 || Fail(error);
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
