#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Small file helpers of the engine. Paths are UTF-8 with '/' as the only
// separator. None of them throws; failures come back as false, -1 or null,
// and errno still holds the cause when the function returns.
namespace quern {

// directory + "/" + name; no separator added when the directory is empty or
// already ends with one.
std::string AppendFileName(const std::string& directory, const std::string& name);
// Everything before the last '/'; empty when there is none.
std::string GetDirectory(const std::string& path);
// Everything after the last '/'; the whole path when there is none.
std::string GetFileName(const std::string& path);

// Creates the missing parent folders, then makes the file exactly `size`
// bytes long with its blocks reserved, so a full disk fails here and not in
// the middle of a download. An existing file of this user keeps its bytes
// below `size`; anything else at the name (a link, another user's file, a
// file with a second name) is replaced by a new file, never written through.
bool CreateFixedSizeFile(const std::string& path, int64_t size);

// Size in bytes; -1 when the file cannot be opened or is not a regular file.
int64_t GetFileSize(const std::string& path);
// Seeks the stream to its end and returns that offset (left there); -1 for null.
int64_t GetFileSize(FILE* file);

// Whether the file may be read and written (access mode R_OK|W_OK); false for "".
bool FileIsRW(const std::string& path);
// open(2) of the file's name relative to its folder, never following a link
// at the name (another user may plant one in a shared folder), with
// close-on-exec; -1 with errno on failure.
int OpenInFolder(const std::string& path, int flags, int mode = 0644);
// Whether `fd` is a regular file of this user with no other name: only such
// a file is ever written (a hard link would carry the bytes elsewhere).
bool IsOwnPlainFile(int fd);
// fopen for "rb" and "rb+" (close-on-exec, no link followed at the name);
// null otherwise.
FILE* OpenFile(const std::string& path, const std::string& mode);
void CloseFile(FILE* file);
// False for an empty path.
bool RemoveFile(const std::string& path);
// fsync of the folder holding `path`, so a rename or a removal in it is on disk.
bool SyncFolderOf(const std::string& path);
// Moves `from` onto `to`, replacing an existing file atomically, and syncs
// the folders so the move itself is on disk. Across file systems the data is
// copied beside `to`, synced, renamed into place and the source removed.
bool RenameFile(const std::string& from, const std::string& to);
// 64-bit seek: 0 on success, -1 for a null stream or a failed seek.
int FileSeek(FILE* file, int64_t offset, int origin);

// The errno of the last failing call, and its text, for log lines that name
// the system's reason ("errno: %d(%s)").
int LastErrorCode();
std::string ErrorText(int code);

}  // namespace quern
