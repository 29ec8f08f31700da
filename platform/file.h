#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Files written and opened without being led elsewhere: every byte or an
// error, no link followed at a name, replacements that a crash cannot leave
// half done. Failures come back as errno values (0 is success); nothing here
// throws. Paths are UTF-8; on Windows '\' separates too, and a descriptor is
// the C runtime's, over a Win32 handle that no started program inherits.
namespace platform {

// An open file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of `data`, again after a signal or a short write. 0, the errno
// value, or EIO when the system took nothing.
int WriteAll(int fd, std::string_view data);
// The same at `offset` (pwrite); the descriptor's own offset stays.
int WriteAllAt(int fd, std::string_view data, int64_t offset);
// The same on a socket, without SIGPIPE when the other side has gone (EPIPE).
int SendAll(int fd, std::string_view data);

// Opens `name` in the folder `dir_fd` without following a link at the name
// (ELOOP), close-on-exec; O_EXCL with O_CREAT where the caller must create.
// Invalid with *error set on failure.
UniqueFd OpenAt(int dir_fd, const std::string& name, int flags, mode_t mode, int* error);
// OpenAt in the folder of `path` ("." for a bare name); a link on the way to
// that folder is followed, one at the last name is not.
UniqueFd OpenInFolder(const std::string& path, int flags, mode_t mode, int* error);

// 0 when `info` is a regular file of this user with no second name, the only
// kind of file that nobody else can change or read through another name.
// EINVAL for anything but a regular file, EPERM for another owner or a
// second name.
int OwnPlainFileError(const struct stat& info);
// The same for an open file; the errno value of fstat when that fails.
int CheckOwnPlainFile(int fd);

// Opens the regular file `name` in the folder for reading, never through a
// link: it must be a regular file of this user with one name. Invalid with
// *error set (ELOOP for a link, EPERM for another owner or a second name,
// EINVAL for a non-regular file) otherwise. On Windows, while it is open
// nobody else may write, rename or remove the file (it shares reading
// only), and an open that another writer holds fails (EACCES): remove it
// by name only after closing it.
UniqueFd OpenOwnFileAt(int dir_fd, const std::string& name, int* error);

// Removes `name` from the folder (the link itself, never what it points to).
bool RemoveFileAt(int dir_fd, const std::string& name);

// fsync of the folder holding `path`, so that a rename or a removal in it is
// on disk. 0 or errno. On Windows the moves themselves are written through
// (MOVEFILE_WRITE_THROUGH) and this is 0.
int SyncFolderOf(const std::string& path);

// How ReplaceFileContents names and creates its temporary file beside the target.
struct ReplaceOptions {
  // Empty: a fresh name "<path>.<random>". Otherwise "<path><suffix>", and
  // whatever stands at that name (a leftover, a planted link) is removed first.
  std::string temporary_suffix;
  mode_t mode = 0600;  // of the new file, less the umask
};

// Replaces the file at `path` with `data` so that a reader, or the disk after
// a crash, shows either the old content or the whole new one: a temporary
// file is created fresh (O_EXCL, no link followed), written, synced and
// renamed over `path`, then the folder is synced. On failure the temporary is
// removed and `path` is untouched. 0 or the errno value of the failing step;
// a failing folder sync after the rename does not count, the file is in place.
int ReplaceFileContents(const std::string& path, std::string_view data,
                        const ReplaceOptions& options = {});

// Moves `from` onto `to`, replacing a file there atomically, and syncs the
// folders. Across file systems (EXDEV) the data is copied into a temporary
// beside `to` with `from`'s permission bits, synced, renamed over `to`, and
// then `from` is removed; a source that cannot be removed stays, the move has
// happened. The file's data is left to the system's writeback after a plain
// rename. 0 or errno (ENOENT for an empty path).
int MoveFileOver(const std::string& from, const std::string& to);

// Reads up to `size` bytes at `offset` (pread): the count, 0 at the end, or
// -1 with errno. On Windows the descriptor's own offset moves: read through a
// descriptor of its own (DuplicateForReading).
int64_t ReadAt(int fd, void* buffer, size_t size, int64_t offset);
// A second descriptor of the open file for ReadAt, close-on-exec; -1 with errno.
int DuplicateForReading(int fd);
// Closes a descriptor that no UniqueFd holds. 0 or errno (a write-back
// error can show only here).
int CloseDescriptor(int fd);

// The file's data on disk (fdatasync); a descriptor opened only for reading
// serves as well. 0 or errno.
int SyncFileData(int fd);
// Sets the length of the open file, cutting or extending with zeros. 0 or errno.
int ResizeFile(int fd, int64_t size);
// Reserves disk blocks for the first `size` bytes, so a full disk fails now
// rather than in the middle of a write. 0 also where the file system has no
// such reservation (the length then stays sparse).
int ReserveFileSpace(int fd, int64_t size);

// What identifies an open file, whatever name it is reached by.
struct FileIdentity {
  bool regular = false;  // a plain file, not a folder, device or link
  uint64_t device = 0;   // the file system (volume serial on Windows)
  uint64_t file = 0;     // inode, or the file index on Windows
  int64_t size = 0;
};
// 0 or errno.
int IdentifyFile(int fd, FileIdentity* identity);

// Whether anything has this name: a link (or reparse point) counts itself,
// never followed.
bool NameExists(const std::string& path);
// Removes the name: a link itself, never what it points to. 0 or errno.
int RemoveFile(const std::string& path);
// Whether this user may open the file for reading and writing.
bool CanReadWrite(const std::string& path);
// Creates the folder and its missing ancestors. 0 or errno (0 when it exists).
int CreateFolders(const std::string& path);

// A stdio stream over the descriptor ("rb", "rb+", ...), which then owns it;
// null with errno, the descriptor still with `fd`.
FILE* OpenStream(UniqueFd& fd, const char* mode);
// The stream's descriptor, for calls above; -1 for null.
int StreamDescriptor(FILE* file);
// 64-bit fseek and ftell: 0 or -1, the position or -1.
int SeekStream(FILE* file, int64_t offset, int origin);
int64_t StreamPosition(FILE* file);

// Whether a write's error code means the file system or the user's quota is
// full (ENOSPC, EDQUOT), as opposed to any other failure.
bool IsDiskFullError(int error);

// Adds the owner's run bit to the open file (nothing to do on Windows). 0 or errno.
int MakeOwnerExecutable(int fd);

// The path the kernel resolves to the open file itself: "/proc/self/fd/N";
// on Windows the file's final path.
std::string OpenFilePath(int fd);

// True when the file system of the open file does not let programs run (noexec).
bool IsOnNoExecMount(int fd);

// `path` split into its folder (with the trailing separator, empty for a
// bare name) and its last part.
void SplitPath(const std::string& path, std::string* folder, std::string* name);

}  // namespace platform
