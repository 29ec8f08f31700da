#include "engine/file_util.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/error_text.h"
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
  // The system's own separators: on Windows a '\\' also ends a folder.
  std::string directory, name;
  platform::SplitPath(path, &directory, &name);
  int error = directory.empty() ? 0 : platform::CreateFolders(directory);
  if (error != 0) return Fail(error);
  // No O_TRUNC: an existing file keeps its bytes below `size`. Readable by
  // its owner only, the finished file too: what was fetched may be private.
  platform::UniqueFd fd = platform::OpenInFolder(path, O_RDWR | O_CREAT, 0600, &error);
  if (fd.valid() && platform::CheckOwnPlainFile(fd.get()) != 0) {
    fd.reset();
    error = ELOOP;
  }
  if (!fd.valid() && (error == ELOOP || error == EACCES || error == EPERM)) {
    // Something that is not ours stands at the name: put a new file there.
    const int removed = platform::RemoveFile(path);
    if (removed != 0 && removed != ENOENT) return Fail(removed);
    fd = platform::OpenInFolder(path, O_RDWR | O_CREAT | O_EXCL, 0600, &error);
  }
  if (!fd.valid()) return Fail(error);
  error = platform::ResizeFile(fd.get(), size);
  if (error != 0) return Fail(error);
  // Reserve real blocks; file systems without that keep the sparse length.
  error = platform::ReserveFileSpace(fd.get(), size);
  if (error != 0) return Fail(error);
  error = platform::CloseDescriptor(fd.release());
  return error == 0 || Fail(error);
}

int64_t GetFileSize(const std::string& path) {
  FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return -1;
  platform::FileIdentity identity;
  int64_t size = -1;
  if (platform::IdentifyFile(platform::StreamDescriptor(file), &identity) == 0 &&
      identity.regular) {
    size = GetFileSize(file);
  }
  CloseFile(file);
  return size;
}

int64_t GetFileSize(FILE* file) {
  if (file == nullptr) return -1;
  if (FileSeek(file, 0, SEEK_END) != 0) return -1;
  return platform::StreamPosition(file);
}

bool FileIsRW(const std::string& path) {
  return platform::CanReadWrite(path);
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
  return platform::OpenStream(fd, mode.c_str());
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
  const int error = platform::RemoveFile(path);
  return error == 0 || Fail(error);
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
  return platform::SeekStream(file, offset, origin);
}

int LastErrorCode() {
  return errno;
}

std::string ErrorText(int code) {
  return platform::ErrorText(code);
}

}  // namespace quern
