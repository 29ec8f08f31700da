#pragma once

#include <string>

namespace platform {

// Creates every missing folder of `path` that is followed by a '/'; a last
// part without a trailing '/' is a file name and is not created. An empty
// path succeeds. On failure *error (when given) holds the errno value of the
// failing step (ENOTDIR when a part exists and is not a folder).
bool CreateDirectoryTree(const std::string& path, int* error = nullptr);

// Write test: creates the folder, then creates, writes one byte to and
// deletes the probe file "C42A35FC41A845E7934BB6363DF8BE78.dat" in it. True
// only when the byte reached the file. An empty folder text passes.
bool IsFolderWritable(const std::string& folder);

// Errors that stand for "access denied": EACCES, EPERM and EROFS.
bool IsAccessDeniedError(int error);

}  // namespace platform
