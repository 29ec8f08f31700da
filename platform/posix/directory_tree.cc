/*
 * Creates folders and tests whether they can be written to, both by way of OpenFolderSafely, which
 * creates what is missing and refuses folders it does not trust. The write test then puts a probe
 * file in through the descriptor just opened, so the folder tested is the one that was checked.
 */
#include <cerrno>

#include "platform/directory_tree.h"
#include "platform/safe_file.h"

namespace platform {

namespace {

constexpr char kProbeFileName[] = "C42A35FC41A845E7934BB6363DF8BE78.dat";

}  // namespace

bool CreateDirectoryTree(const std::string& path, int* error, bool* untrusted) {
  if (error != nullptr) *error = 0;
  if (untrusted != nullptr) *untrusted = false;
  if (path.empty()) return true;
  // Only the parts followed by a '/' are folders.
  std::string folder = path.substr(0, path.rfind('/') + 1);
  // A bare file name ends here, as npos + 1 wraps to 0. "a/b/c" asks for a/b only, "a/b/" for
  // both.
  if (folder.empty()) return true;
  FolderHandle handle = OpenFolderSafely(folder, true);
  if (handle.fd.valid()) return true;
  if (error != nullptr) *error = handle.error;
  if (untrusted != nullptr) *untrusted = handle.untrusted;
  return false;
}

// Missing folders are created by the test and stay behind afterwards.
WriteTest TestFolderWritable(const std::string& folder) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  FolderHandle handle = OpenFolderSafely(path, true);
  if (!handle.fd.valid()) return handle.untrusted ? WriteTest::kUntrusted : WriteTest::kNotWritable;
  return WriteProbeFile(handle.fd.get(), kProbeFileName, "-") == 0 ? WriteTest::kWritable
                                                                   : WriteTest::kNotWritable;
}

bool IsFolderWritable(const std::string& folder) {
  return TestFolderWritable(folder) == WriteTest::kWritable;
}

bool IsAccessDeniedError(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace platform
