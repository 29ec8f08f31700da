/*
 * Creates missing folders from the root end down and tests a folder by writing a file into it. The
 * write test calls the tree walk first, so a successful test may leave new folders behind, while
 * the probe file is removed. Failures of the walk are errno values.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/directory_tree.h"

namespace platform {

namespace {

constexpr char kProbeFileName[] = "C42A35FC41A845E7934BB6363DF8BE78.dat";

}  // namespace

bool CreateDirectoryTree(const std::string& path, int* error) {
  auto fail = [error](int code) {
    if (error != nullptr) *error = code;
    return false;
  };
  if (path.empty()) return true;
  size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;  // the root exists
  for (size_t i = start; i < path.size(); ++i) {
    // A prefix ends at the first slash after a name: "/a//b/c" handles "/a" and "/a//b", skips the
    // doubled slash and leaves "c" alone.
    if (path[i] != '/' || i == 0 || path[i - 1] == '/') continue;
    std::string prefix = path.substr(0, i);
    struct stat info;
    if (::stat(prefix.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
      continue;
    }
    if (errno != ENOENT) return fail(errno);
    // EEXIST is accepted because another process may create the folder between stat and mkdir.
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return fail(errno);
  }
  return true;
}

bool IsFolderWritable(const std::string& folder) {
  if (folder.empty()) return true;
  std::string path = folder;
  // Without the closing slash the walk would take the last folder for a file name and not create
  // it.
  if (path.back() != '/') path += '/';
  if (!CreateDirectoryTree(path)) return false;
  path += kProbeFileName;
  FILE* file = std::fopen(path.c_str(), "w+");
  if (file == nullptr) return false;
  // The byte may sit in the stream's buffer until it is closed, so a full or
  // failing disk shows up only at fclose.
  bool written = std::fputc('-', file) != EOF;
  // fclose stands first in the expression so that the file is closed even when fputc failed.
  written = (std::fclose(file) == 0) && written;
  ::unlink(path.c_str());
  return written;
}

bool IsAccessDeniedError(int error) {
  // EROFS, a read-only file system, counts as denied too.
  return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace platform
