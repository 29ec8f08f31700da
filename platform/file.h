#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

// Files written and opened without being led elsewhere: every byte or an
// error, no link followed at a name, replacements that a crash cannot leave
// half done. Failures come back as errno values (0 is success); nothing here
// throws.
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
// EINVAL for a non-regular file) otherwise.
UniqueFd OpenOwnFileAt(int dir_fd, const std::string& name, int* error);

// Removes `name` from the folder (the link itself, never what it points to).
bool RemoveFileAt(int dir_fd, const std::string& name);

// fsync of the folder holding `path`, so that a rename or a removal in it is
// on disk. 0 or errno.
int SyncFolderOf(const std::string& path);

// How ReplaceFile names and creates its temporary file beside the target.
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
int ReplaceFile(const std::string& path, std::string_view data, const ReplaceOptions& options = {});

// Moves `from` onto `to`, replacing a file there atomically, and syncs the
// folders. Across file systems (EXDEV) the data is copied into a temporary
// beside `to` with `from`'s permission bits, synced, renamed over `to`, and
// then `from` is removed; a source that cannot be removed stays, the move has
// happened. The file's data is left to the system's writeback after a plain
// rename. 0 or errno (ENOENT for an empty path).
int MoveFile(const std::string& from, const std::string& to);

// Whether a write's error code means the file system or the user's quota is
// full (ENOSPC, EDQUOT), as opposed to any other failure.
bool IsDiskFullError(int error);

// Adds the owner's run bit to the open file. 0 or errno.
int MakeOwnerExecutable(int fd);

// The path the kernel resolves to the open file itself: "/proc/self/fd/N".
std::string OpenFilePath(int fd);

// True when the file system of the open file does not let programs run (noexec).
bool IsOnNoExecMount(int fd);

// `path` split into its folder (with the trailing '/', empty for a bare
// name) and its last part.
void SplitPath(const std::string& path, std::string* folder, std::string* name);

}  // namespace platform
