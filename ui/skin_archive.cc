/*
 * Unpacks a zip archive held in memory into a map from entry name to content, using libzip. Open
 * does all the archive work, and Read and Contains then search only the map. Both sides pass names
 * through NormalizeName, so a layout's backslashes and leading slashes still match the stored key.
 */
#include "ui/skin_archive.h"

#include <zip.h>

#include <memory>

#include "common/debug_log.h"

namespace ui {
namespace {

struct ZipCloser {
  // Discarding closes the archive without trying to write anything back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

std::string SkinArchive::NormalizeName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (!out.empty() && out.front() == '/') out.erase(out.begin());
  return out;
}

bool SkinArchive::Open(std::string_view zip_bytes) {
  open_ = false;
  entries_.clear();
  if (zip_bytes.empty()) return false;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the bytes with the caller; libzip only reads them while Open runs.
  zip_source_t* source = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return false;
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    DebugLogA("skin: not a zip archive: %s\n", zip_error_strerror(&error));
    // A failed open does not take over the source, so it is freed here; after a successful one the
    // archive owns it.
    zip_source_free(source);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) return false;
    std::string name = NormalizeName(stat.name != nullptr ? stat.name : "");
    if (name.empty() || name.back() == '/') continue;  // folders
    zip_file_t* file = zip_fopen_index(archive.get(), index, 0);
    if (file == nullptr) return false;
    std::string data(static_cast<size_t>(stat.size), '\0');
    const zip_int64_t got = zip_fread(file, data.data(), stat.size);
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) {
      DebugLogA("skin: cannot read entry %s\n", name.c_str());
      entries_.clear();
      return false;
    }
    // When two entries normalize to the same name, emplace keeps the first.
    entries_.emplace(std::move(name), std::move(data));
  }
  open_ = true;
  return true;
}

std::optional<std::string> SkinArchive::Read(std::string_view name) const {
  auto it = entries_.find(NormalizeName(name));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool SkinArchive::Contains(std::string_view name) const {
  return entries_.find(NormalizeName(name)) != entries_.end();
}

}  // namespace ui
