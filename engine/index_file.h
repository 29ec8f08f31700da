#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/options.h"
#include "engine/result.h"

namespace quern {

// One slice as the index file records it.
struct IndexSlice {
  int32_t index = 0;
  int64_t begin = 0;
  int64_t end = -1;
  int64_t capacity = 0;
};

// Everything the index file holds about an interrupted download.
struct IndexRecord {
  int64_t update_time = 0;
  int64_t file_size = -1;
  std::string content_md5;
  std::string url;
  std::string redirect_url;
  std::string target_tmp_file_path;
  std::vector<IndexSlice> slices;
  // The server's validators when the download began, so a file changed on
  // the server is never resumed into a mix of old and new bytes; and
  // whether it takes ranges (a stream from a server that does not cannot
  // be continued part-way). Older indexes lack them: empty and true.
  std::string etag;
  std::string last_modified;
  bool accept_ranges = true;
};

// The index file beside the target: the 29-byte magic followed by one
// compact JSON object whose members come in byte order of their keys.
class IndexFile {
 public:
  static constexpr char kMagic[] = "QUERN:EASY-FILE-DOWNLOAD(2.0)";
  static constexpr size_t kMagicSize = sizeof(kMagic) - 1;

  // The file's bytes for `record`. Strings that are not valid UTF-8 have
  // their bad bytes replaced, so such a record never resumes by mistake.
  static std::string Serialize(const IndexRecord& record);

  // Reads the bytes of an index file. INVALID_INDEX_FORMAT for a short file,
  // another magic, text that is not exactly one JSON object, or a member of
  // the wrong type; a JSON failure is logged through `verbose`.
  static Result Parse(const std::string& bytes, IndexRecord* record,
                      const VerboseOutputFunctor& verbose);

  // Writes `record` under a temporary name beside `path`, syncs it and
  // renames it over `path`, so a crash leaves either the old or the new file.
  static bool Write(const std::string& path, const IndexRecord& record);

  // OPEN_INDEX_FILE_FAILED when `path` cannot be read, else what Parse says.
  static Result Read(const std::string& path, IndexRecord* record,
                     const VerboseOutputFunctor& verbose);

  // Whether the slices tile the file [0, file_size) exactly, in order,
  // without overlaps or gaps, the last one open-ended or ending at the last
  // byte, with every capacity inside its slice.
  static bool SlicesCoverFile(const std::vector<IndexSlice>& slices, int64_t file_size);
};

}  // namespace quern
