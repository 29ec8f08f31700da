/*
 * Opens the folder part of a path, reporting a failure as a Win32 code, and tests whether a folder
 * can be written by opening it and writing a probe file there.
 */
#include <windows.h>

#include "platform/directory_tree.h"
#include "platform/safe_file.h"
#include "platform/win/win32.h"

namespace platform {

namespace {

constexpr char kProbeFileName[] = "C42A35FC41A845E7934BB6363DF8BE78.dat";

size_t LastSeparator(const std::string& path) {
  return path.find_last_of("/\\");
}

}  // namespace

bool CreateDirectoryTree(const std::string& path, int* error, bool* untrusted) {
  if (error != nullptr) *error = 0;
  if (untrusted != nullptr) *untrusted = false;
  if (path.empty()) return true;
  // Only the parts followed by a separator are folders.
  const size_t separator = LastSeparator(path);
  if (separator == std::string::npos) return true;
  DWORD system_error = ERROR_SUCCESS;
  FolderHandle handle = OpenFolderChecked(path.substr(0, separator + 1), true, &system_error);
  if (handle.fd.valid()) return true;
  // The Win32 code, so that ERROR_ACCESS_DENIED and ERROR_ELEVATION_REQUIRED
  // lead to the elevated relaunch.
  if (error != nullptr) *error = static_cast<int>(system_error);
  if (untrusted != nullptr) *untrusted = handle.untrusted;
  return false;
}

WriteTest TestFolderWritable(const std::string& folder) {
  std::string path = folder;
  // "C:\a" becomes "C:\a\", but an empty folder stays empty instead of turning into the root "\".
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '\\';
  FolderHandle handle = OpenFolderSafely(path, true);
  if (!handle.fd.valid()) return handle.untrusted ? WriteTest::kUntrusted : WriteTest::kNotWritable;
  return WriteProbeFile(handle.fd.get(), kProbeFileName, "-") == 0 ? WriteTest::kWritable
                                                                   : WriteTest::kNotWritable;
}

bool IsFolderWritable(const std::string& folder) {
  return TestFolderWritable(folder) == WriteTest::kWritable;
}

// Takes the Win32 code that CreateDirectoryTree stores, not an errno value.
bool IsAccessDeniedError(int error) {
  return error == ERROR_ACCESS_DENIED || error == static_cast<int>(kErrorElevationRequired);
}

}  // namespace platform
