/*
 * Turns a file's contents into a digest string through one routine that works on an open stream.
 * The path form opens the file, hands the stream to that routine and closes it again, and the
 * functions named after an algorithm only fix the type. The caller's string is assigned only once
 * hashing has run to its end, so on a stop or a failure it keeps its old value.
 */
#include "engine/file_hash.h"

#include <memory>

#include "engine/file_util.h"
#include "engine/hash/digest.h"
#include "engine/hash/stream_hash.h"

namespace quern {

Result FileHash(HashType type, FILE* file, const Options* options, std::string& hash) {
  std::unique_ptr<Digest> digest = MakeDigest(type);
  if (!digest) return CALCULATE_HASH_FAILED;
  std::function<bool()> stop;
  // Left empty without options, because the lambda would dereference the null pointer.
  if (options != nullptr) stop = [options] { return StopRequested(*options); };
  switch (HashStream(file, *digest, stop)) {
    case StreamHashEnd::kDone:
      hash = digest->Finish();
      return SUCCESSED;
    case StreamHashEnd::kStopped:
      return CANCELED;
    case StreamHashEnd::kUnreadable:
      break;
  }
  return CALCULATE_HASH_FAILED;
}

Result FileHash(HashType type, const std::string& path, const Options* options, std::string& hash) {
  FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return CALCULATE_HASH_FAILED;
  // The result is held until the stream is closed, so a cancelled or failed hash does not leak the
  // open file.
  const Result result = FileHash(type, file, options, hash);
  CloseFile(file);
  return result;
}

Result FileMD5(const std::string& path, const Options* options, std::string& hash) {
  return FileHash(MD5, path, options, hash);
}
Result FileMD5(FILE* file, const Options* options, std::string& hash) {
  return FileHash(MD5, file, options, hash);
}
Result FileSHA1(const std::string& path, const Options* options, std::string& hash) {
  return FileHash(SHA1, path, options, hash);
}
Result FileSHA1(FILE* file, const Options* options, std::string& hash) {
  return FileHash(SHA1, file, options, hash);
}
Result FileSHA256(const std::string& path, const Options* options, std::string& hash) {
  return FileHash(SHA256, path, options, hash);
}
Result FileSHA256(FILE* file, const Options* options, std::string& hash) {
  return FileHash(SHA256, file, options, hash);
}
Result FileCRC32(const std::string& path, const Options* options, std::string& hash) {
  return FileHash(CRC32, path, options, hash);
}
Result FileCRC32(FILE* file, const Options* options, std::string& hash) {
  return FileHash(CRC32, file, options, hash);
}

}  // namespace quern
