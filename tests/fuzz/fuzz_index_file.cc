// The index file beside an interrupted download: whatever bytes are there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/index_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  quern::IndexRecord record;
  if (quern::IndexFile::Parse(bytes, &record, nullptr) != quern::SUCCESSED) return 0;
  quern::IndexFile::SlicesCoverFile(record.slices, record.file_size);

  // A record that was read back must serialize to bytes that read as the same record.
  quern::IndexRecord again;
  if (quern::IndexFile::Parse(quern::IndexFile::Serialize(record), &again, nullptr) !=
      quern::SUCCESSED) {
    std::abort();
  }
  bool same = again.update_time == record.update_time && again.file_size == record.file_size &&
              again.content_md5 == record.content_md5 && again.url == record.url &&
              again.redirect_url == record.redirect_url &&
              again.target_tmp_file_path == record.target_tmp_file_path &&
              again.slices.size() == record.slices.size();
  for (size_t i = 0; same && i < record.slices.size(); ++i) {
    const quern::IndexSlice& a = record.slices[i];
    const quern::IndexSlice& b = again.slices[i];
    same = a.index == b.index && a.begin == b.begin && a.end == b.end && a.capacity == b.capacity;
  }
  if (!same) std::abort();
  return 0;
}
