/*
 * Wraps POSIX file calls so that many failures come back as an errno value instead of through
 * errno. The write functions share one loop that copes with short writes and signals. New content
 * for an existing path goes through a synced temporary and a rename, so a reader sees the old file
 * or the new one, and a move between file systems is built on the same steps. Descriptors are held
 * in UniqueFd, which closes them on early returns.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "platform/temporary_file.h"

namespace platform {

namespace {

void SetError(int* error, int value) {
  if (error != nullptr) *error = value;
}

// One loop for every way of writing: `write(data, size, done)` writes from
// data (already `done` bytes in) and returns what the system call returned.
template <typename Write>
int WriteLoop(std::string_view data, Write write) {
  size_t done = 0;
  while (done < data.size()) {
    // If the first call takes 4 of 10 bytes, the second gets data + 4, size 6 and done 4.
    const ssize_t n = write(data.data() + done, data.size() - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Nothing written and no error would repeat forever, so it ends as EIO.
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The folder holding `path`, as a path that open() accepts ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The replacement itself; `fill` writes the new content into the temporary.
int ReplaceThrough(const std::string& path, const ReplaceOptions& options,
                   const std::function<int(int fd)>& fill) {
  if (path.empty()) return ENOENT;
  std::string temporary;
  int error = 0;
  UniqueFd fd = CreateTemporary(path, options, &temporary, &error);
  if (!fd.valid()) return error;
  error = fill(fd.get());
  // Content must reach the disk before the rename below; otherwise a crash could leave the final
  // name on a file without its data.
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  // release() comes first so that UniqueFd does not close the same number again. close can still
  // report a write error, which counts only if nothing failed earlier.
  if (::close(fd.release()) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename has happened; a failing folder sync cannot undo it.
  SyncFolderOf(path);
  return 0;
}

// Copies `from` over `to` through a synced temporary, keeping the permission bits.
int CopyOver(const std::string& from, const std::string& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return errno;
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return errno;
  std::vector<char> buffer(1 << 20);
  return ReplaceThrough(to, ReplaceOptions{}, [&](int out) {
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      const int error = WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)));
      if (error != 0) return error;
    }
    // Done after the last write, because writing can clear the set-id bits that 07777 copies along
    // with the ordinary permissions.
    return ::fchmod(out, info.st_mode & 07777) == 0 ? 0 : errno;
  });
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    // A clean-up close keeps the errno of the failure that led to it.
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

int WriteAll(int fd, std::string_view data) {
  return WriteLoop(data,
                   [fd](const char* from, size_t size, size_t) { return ::write(fd, from, size); });
}

// pwrite does not move the descriptor's own offset, so each round adds the bytes already done:
// with offset 100 and 4 bytes written, the next call starts at 104.
int WriteAllAt(int fd, std::string_view data, int64_t offset) {
  return WriteLoop(data, [fd, offset](const char* from, size_t size, size_t done) {
    return ::pwrite(fd, from, size, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

int SendAll(int fd, std::string_view data) {
  return WriteLoop(data, [fd](const char* from, size_t size, size_t) {
    // With MSG_NOSIGNAL a peer that has closed gives EPIPE instead of a SIGPIPE that could end the
    // process.
    return ::send(fd, from, size, MSG_NOSIGNAL);
  });
}

UniqueFd OpenAt(int dir_fd, const std::string& name, int flags, mode_t mode, int* error) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  SetError(error, fd.valid() ? 0 : errno);
  return fd;
}

UniqueFd OpenInFolder(const std::string& path, int flags, mode_t mode, int* error) {
  if (path.empty()) {
    SetError(error, ENOENT);
    return UniqueFd();
  }
  // Links among the folders are followed here; only the last name falls under OpenAt's O_NOFOLLOW.
  // The folder descriptor may close on return, as the opened file does not depend on it.
  UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) {
    SetError(error, errno);
    return UniqueFd();
  }
  return OpenAt(folder.get(), path.substr(path.rfind('/') + 1), flags, mode, error);
}

int OwnPlainFileError(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return EINVAL;
  // More than one hard link means the file can also be reached under another name, so it does not
  // count as ours alone.
  if (info.st_uid != ::geteuid() || info.st_nlink != 1) return EPERM;
  return 0;
}

int CheckOwnPlainFile(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  return OwnPlainFileError(info);
}

UniqueFd OpenOwnFileAt(int dir_fd, const std::string& name, int* error) {
  // O_NONBLOCK: a FIFO under that name must not hang the open.
  UniqueFd fd = OpenAt(dir_fd, name, O_RDONLY | O_NONBLOCK, 0, error);
  if (!fd.valid()) return fd;
  // Checked on the open descriptor, not by name, so the file judged is the file returned.
  const int check = CheckOwnPlainFile(fd.get());
  if (check != 0) {
    SetError(error, check);
    return UniqueFd();
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  // The flag was needed only for the open; the caller gets a blocking descriptor.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  SetError(error, 0);
  return fd;
}

bool RemoveFileAt(int dir_fd, const std::string& name) {
  return ::unlinkat(dir_fd, name.c_str(), 0) == 0;
}

int SyncFolderOf(const std::string& path) {
  UniqueFd fd(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return ::close(fd.release()) == 0 ? 0 : errno;
}

int ReplaceFileContents(const std::string& path, std::string_view data,
                        const ReplaceOptions& options) {
  return ReplaceThrough(path, options, [data](int fd) { return WriteAll(fd, data); });
}

bool IsDiskFullError(int error) {
  // A used-up quota counts like a full disk.
  return error == ENOSPC || error == EDQUOT;
}

int MoveFileOver(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return ENOENT;
  if (::rename(from.c_str(), to.c_str()) == 0) {
    // The move has happened; a failing folder sync cannot undo it.
    SyncFolderOf(to);
    // A move between folders changes both, so each is synced; one sync is enough when the folder
    // texts match.
    if (FolderOf(from) != FolderOf(to)) SyncFolderOf(from);
    return 0;
  }
  // rename cannot cross file systems. EXDEV says just that, and is the one failure that copying
  // can solve.
  if (errno != EXDEV) return errno;
  // The copy is complete and synced before the source is unlinked, so a failure up to here leaves
  // the source in place.
  const int error = CopyOver(from, to);
  if (error != 0) return error;
  // Like a copying move elsewhere: a source that cannot be removed stays
  // behind, the move itself has succeeded.
  if (::unlink(from.c_str()) == 0) SyncFolderOf(from);
  return 0;
}

// Gives the result of a single read: it may be shorter than size, 0 means the end of the file, and
// -1 leaves the reason in errno.
int64_t ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<int64_t>(n);
  }
}

// Returns the new descriptor, or -1 with errno set, unlike the functions below that return the
// error itself.
int DuplicateForReading(int fd) {
  // pread ignores the shared offset, so a plain duplicate serves.
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int CloseDescriptor(int fd) {
  return ::close(fd) == 0 ? 0 : errno;
}

// fdatasync writes the data and the metadata needed to read it back, such as a changed size, but
// may leave out timestamps.
int SyncFileData(int fd) {
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

int ResizeFile(int fd, int64_t size) {
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int ReserveFileSpace(int fd, int64_t size) {
  if (size <= 0) return 0;
  // posix_fallocate returns its error and does not set errno. Where the file system cannot reserve
  // space the call passes as success, so 0 does not prove that the space is set aside.
  const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  return error == EOPNOTSUPP || error == EINVAL ? 0 : error;
}

int IdentifyFile(int fd, FileIdentity* identity) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  identity->regular = S_ISREG(info.st_mode);
  // Device and inode are needed together, since inode numbers repeat across file systems.
  identity->device = static_cast<uint64_t>(info.st_dev);
  identity->file = static_cast<uint64_t>(info.st_ino);
  identity->size = static_cast<int64_t>(info.st_size);
  return 0;
}

// lstat makes a dangling link count as an existing name. Any failure, even a folder that may not
// be searched, reads as absent.
bool NameExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

int RemoveFile(const std::string& path) {
  if (path.empty()) return ENOENT;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

bool CanReadWrite(const std::string& path) {
  // access judges by the real user id, not the effective one, and the answer can be out of date by
  // the time the file is opened.
  return !path.empty() && ::access(path.c_str(), R_OK | W_OK) == 0;
}

int CreateFolders(const std::string& path) {
  if (path.empty()) return ENOENT;
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // Folders that already exist are no error, so repeating the call gives 0.
  return error ? error.value() : 0;
}

// Ownership passes to the stream only on success. After a null result `fd` still holds the
// descriptor and will close it.
FILE* OpenStream(UniqueFd& fd, const char* mode) {
  FILE* file = ::fdopen(fd.get(), mode);
  if (file != nullptr) fd.release();
  return file;
}

int StreamDescriptor(FILE* file) {
  return file == nullptr ? -1 : ::fileno(file);
}

int SeekStream(FILE* file, int64_t offset, int origin) {
  if (file == nullptr) return -1;
  return ::fseeko(file, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t StreamPosition(FILE* file) {
  if (file == nullptr) return -1;
  return static_cast<int64_t>(::ftello(file));
}

int MakeOwnerExecutable(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return errno;
  // A file its owner can already run keeps its mode untouched.
  if ((info.st_mode & S_IXUSR) != 0) return 0;
  // Never a set-id program of ours.
  mode_t mode = (info.st_mode & 0777) | S_IXUSR;
  // For example, 0640 becomes 0740: only the owner gains the right to run it.
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

// The path leads to the file behind `fd` even after a rename or unlink, but only while `fd` is
// open, and only for a process that has it under the same number.
std::string OpenFilePath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

bool IsOnNoExecMount(int fd) {
  struct statvfs info;
  // A failed query counts as a mount that allows running.
  return ::fstatvfs(fd, &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
}

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    // The folder keeps its slash, so folder + name gives the path back: "a/b.txt" splits into "a/"
    // and "b.txt", and "a/" leaves the name empty.
    folder->clear();
    *name = path;
    return;
  }
  *folder = path.substr(0, slash + 1);
  *name = path.substr(slash + 1);
}

}  // namespace platform
