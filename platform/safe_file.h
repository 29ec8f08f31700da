#pragma once

#include <string>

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

// A folder opened part by part from "/" (a relative path from the current
// folder): every part is opened with O_NOFOLLOW, and every existing part must
// belong to this user or root and must not be writable by group or others
// unless it carries the sticky bit (/tmp). The folder itself must not be
// writable by group or others at all. A symbolic link on the way is followed
// only when its owner is this user or root.
struct FolderHandle {
  UniqueFd fd;
  int error = 0;           // errno of the failing step; 0 once opened
  bool untrusted = false;  // refused because of an owner or the permission bits
  std::string part;        // the part that failed (for messages)
};

// Opens `path` as above; with `create`, missing parts are made (0755) on the
// way, each only below a part that already passed the check.
FolderHandle OpenFolderSafely(const std::string& path, bool create);

// Creates `name` in the folder with O_CREAT|O_EXCL|O_NOFOLLOW, writes `data`,
// closes and removes it. Returns 0 or the errno value of the failing step
// (EEXIST when anything, a link included, already has that name).
int WriteProbeFile(int dir_fd, const std::string& name, const std::string& data);

// Opens the regular file `name` in the folder for reading, never through a
// link (O_NOFOLLOW): it must be a regular file of this user with one name.
// Invalid with *error set (ELOOP for a link, EPERM for another owner or a
// second name, EINVAL for a non-regular file) otherwise.
UniqueFd OpenOwnFileAt(int dir_fd, const std::string& name, int* error);

// Adds the owner's run bit to the open file. 0 or errno.
int MakeOwnerExecutable(int fd);

// Removes `name` from the folder (the link itself, never what it points to).
bool RemoveFileAt(int dir_fd, const std::string& name);

// The path the kernel resolves to the open file itself: "/proc/self/fd/N".
std::string OpenFilePath(int fd);

// True when the file system of the open file does not let programs run (noexec).
bool IsOnNoExecMount(int fd);

// `path` split into its folder (with the trailing '/', empty for a bare
// name) and its last part.
void SplitPath(const std::string& path, std::string* folder, std::string* name);

}  // namespace platform
