#pragma once

#include <string>

#include "platform/file.h"

// The install folder, walked part by part so that nobody else can lead the
// installer elsewhere; files inside it are opened through platform/file.h.
namespace platform {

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

// On Windows the parts are opened without following a reparse point; a link
// or junction is followed only when the user, the Administrators, SYSTEM or
// TrustedInstaller own it, and its target is walked the same way. Owners and
// permission bits are read from the access lists: a part that another user
// owns, or where another user may delete, rename or take over entries, is
// untrusted, and the folder itself also when others may add to it. Where the
// file system keeps no access lists (FAT) nobody else counts.
//
// Opens `path` as above; with `create`, missing parts are made (0755) on the
// way, each only below a part that already passed the check.
FolderHandle OpenFolderSafely(const std::string& path, bool create);

// Creates `name` in the folder with O_CREAT|O_EXCL|O_NOFOLLOW, writes `data`,
// closes and removes it. Returns 0 or the errno value of the failing step
// (EEXIST when anything, a link included, already has that name).
int WriteProbeFile(int dir_fd, const std::string& name, const std::string& data);

}  // namespace platform
