#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "engine/checked_file.h"
#include "engine/options.h"
#include "engine/result.h"

namespace quern {

// The temporary file a download writes into: its path, one open stdio
// stream and the offset the stream is known to stand at. Every operation
// holds the object's recursive lock for its whole duration.
// Invariant: while open, position_ equals the stream's real offset whenever
// a Write begins; anything that moves the stream puts it back.
class TargetFile {
 public:
  explicit TargetFile(std::string path);
  ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Sizes the file to `file_size` (negative counts as 0) with
  // CreateFixedSizeFile, then opens it "rb+" at offset 0. False when already
  // open or when either step fails.
  bool Create(int64_t file_size);
  // Opens the existing file "rb+" at offset 0; false when already open.
  bool Open();
  // Whether the open file is a regular file of this user with no other
  // name, so that nobody else can change its bytes after they were checked.
  bool IsOwnPlainFile();
  // Flushes and closes; the recorded position stays.
  void Close();
  // Writes `size` bytes at `offset` (seeking only when it differs from the
  // recorded position) and flushes. Returns the bytes written, 0 on failure.
  int64_t Write(int64_t offset, const void* data, int64_t size);
  // Length of the file, -1 on failure; the stream is put back at position.
  int64_t GetSize();
  std::string GetPath() const;
  // Closes the stream and moves the file to `new_path` (RenameFile). The
  // object stays closed and keeps its old path.
  bool Rename(const std::string& new_path);

  // Hashes the file with the algorithm of options.hash_type (through the
  // open stream when there is one, else by path) into `hash` as lower-case
  // hex. CALCULATE_HASH_FAILED for an unknown type or an unreadable file,
  // CANCELED when a stop event is set between blocks.
  Result CalculateHash(const Options& options, std::string& hash);
  // The same with MD5 whatever options.hash_type says.
  Result CalculateMD5(const Options& options, std::string& hash);

  // The open file's descriptor (-1 when closed); for reads with pread only.
  int Descriptor();
  // Device, inode and size of the open file; not valid when closed.
  CheckedFile Identity();

  // Recorded stream offset (for tests and diagnostics).
  int64_t position() const;

 private:
  // The open stream's digest (its position kept), or the file's by path when closed.
  Result HashWith(HashType type, const Options& options, std::string& hash);

  int64_t position_ = 0;
  const std::string path_;
  FILE* file_ = nullptr;
  mutable std::recursive_mutex lock_;
};

}  // namespace quern
