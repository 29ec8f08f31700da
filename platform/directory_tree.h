#pragma once

#include <string>

namespace platform {

// Creates every missing folder of `path` that is followed by a '/'; a last
// part without a trailing '/' is a file name and is not created. An empty
// path succeeds. The walk never follows a link it did not check and refuses
// a part that another user could change (see OpenFolderSafely); on failure
// *error (when given) holds the errno value of the failing step (ENOTDIR when
// a part exists and is not a folder), on Windows its Win32 error code, and
// *untrusted (when given) tells a refused part from a failed system call.
// On Windows '\' and '/' both separate.
bool CreateDirectoryTree(const std::string& path, int* error = nullptr, bool* untrusted = nullptr);

// What the write test found.
enum class WriteTest {
  kWritable,
  kNotWritable,
  kUntrusted,  // an existing part belongs to another user or others may write into it
};

// Write test: creates the folder, then creates (O_EXCL, never through a
// link), writes one byte to and deletes the probe file
// "C42A35FC41A845E7934BB6363DF8BE78.dat" in it. An empty folder text stands
// for the current folder.
WriteTest TestFolderWritable(const std::string& folder);
// TestFolderWritable(folder) == kWritable.
bool IsFolderWritable(const std::string& folder);

// Errors of CreateDirectoryTree that stand for "access denied": EACCES, EPERM
// and EROFS; on Windows ERROR_ACCESS_DENIED and ERROR_ELEVATION_REQUIRED.
bool IsAccessDeniedError(int error);

}  // namespace platform
