/*
 * Turns the record of an interrupted download into bytes and back, and checks that its slices fit
 * together. Writing goes from Serialize to a file replacement. Reading collects the bytes and
 * hands them to Parse, which checks the magic, then the JSON, then each member. Nothing is shared
 * between calls. Parse judges only form and types, so whether the slices make up a file of a given
 * size is a separate question for SlicesCoverFile.
 */
#include "engine/index_file.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/file_util.h"
#include "engine/output_log.h"
#include "platform/file.h"

namespace quern {

namespace {

using Json = nlohmann::json;

// Any JSON number, a fraction cut toward zero; out-of-range values and other
// types are a format error.
int64_t ReadInteger(const Json& value, int64_t low, int64_t high) {
  // The library's is_number_integer is true for unsigned values as well, hence the second test.
  // Parsed text such as -1 comes here, while 4096 is held as unsigned and takes the next branch.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const int64_t number = value.get<int64_t>();
    if (number >= low && number <= high) return number;
  } else if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    // Compared as unsigned, so a value above the int64_t maximum is refused before the cast could
    // turn it negative. The low bound needs no test here, because both callers pass a negative
    // one.
    if (number <= static_cast<uint64_t>(high)) return static_cast<int64_t>(number);
  } else if (value.is_number_float()) {
    // 1.9 becomes 1 and -1.9 becomes -1. The cut comes before the range test, so the test sees the
    // number that would be returned.
    const double number = std::trunc(value.get<double>());
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (std::isfinite(number) && number >= static_cast<double>(low) &&
        number < 9.2233720368547758e18 && number <= static_cast<double>(high)) {
      return static_cast<int64_t>(number);
    }
  }
  throw std::out_of_range("number out of range or of the wrong type");
}

int64_t ReadInt64(const Json& value) {
  return ReadInteger(value, std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::max());
}

int32_t ReadInt32(const Json& value) {
  // The bounds passed are those of int32_t, so the narrowing cannot change the value.
  return static_cast<int32_t>(
      ReadInteger(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::string IndexFile::Serialize(const IndexRecord& record) {
  Json slices = Json::array();
  for (const IndexSlice& slice : record.slices) {
    slices.push_back(Json{{"index", slice.index},
                          {"begin", slice.begin},
                          {"end", slice.end},
                          {"capacity", slice.capacity}});
  }
  const Json object{{"update_time", record.update_time},
                    {"file_size", record.file_size},
                    {"content_md5", record.content_md5},
                    {"url", record.url},
                    {"redirect_url", record.redirect_url},
                    {"target_tmp_file_path", record.target_tmp_file_path},
                    {"slices", std::move(slices)},
                    {"etag", record.etag},
                    {"last_modified", record.last_modified},
                    {"accept_ranges", record.accept_ranges}};
  // The magic is copied by length, without its closing zero. An indent of -1 gives JSON on one
  // line, and the replace handler keeps dump from throwing on text that is not valid UTF-8.
  return std::string(kMagic, kMagicSize) +
         object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result IndexFile::Parse(const std::string& bytes, IndexRecord* record,
                        const VerboseOutputFunctor& verbose) {
  // This returns before the try block, so a wrong magic is refused without a log line.
  if (bytes.size() < kMagicSize || bytes.compare(0, kMagicSize, kMagic) != 0) {
    return INVALID_INDEX_FORMAT;
  }
  // The JSON text ends at the first zero byte.
  const size_t zero = bytes.find('\0', kMagicSize);
  // Bytes behind the zero are ignored, but anything other than white space between the object and
  // the zero makes the parser throw.
  const std::string text =
      bytes.substr(kMagicSize, zero == std::string::npos ? std::string::npos : zero - kMagicSize);
  try {
    const Json object = Json::parse(text);
    if (!object.is_object()) throw std::invalid_argument("top level is not an object");
    // Filled on the side and moved out only at the end, so a failure half-way leaves the caller's
    // record as it was.
    IndexRecord parsed;
    // A missing key makes at() throw, so the members read this way are required. Those looked up
    // with find() below keep their defaults when absent.
    parsed.update_time = ReadInt64(object.at("update_time"));
    parsed.file_size = ReadInt64(object.at("file_size"));
    parsed.content_md5 = object.at("content_md5").get<std::string>();
    parsed.url = object.at("url").get<std::string>();
    parsed.redirect_url = object.at("redirect_url").get<std::string>();
    parsed.target_tmp_file_path = object.at("target_tmp_file_path").get<std::string>();
    if (const auto etag = object.find("etag"); etag != object.end()) {
      parsed.etag = etag->get<std::string>();
    }
    if (const auto modified = object.find("last_modified"); modified != object.end()) {
      parsed.last_modified = modified->get<std::string>();
    }
    if (const auto ranges = object.find("accept_ranges"); ranges != object.end()) {
      parsed.accept_ranges = ranges->get<bool>();
    }
    const auto slices = object.find("slices");
    // An absent or null list gives a record without slices, which SlicesCoverFile later refuses.
    if (slices != object.end() && !slices->is_null()) {
      if (!slices->is_array()) throw std::invalid_argument("\"slices\" is not an array");
      for (const Json& item : *slices) {
        if (!item.is_object()) throw std::invalid_argument("a slice is not an object");
        IndexSlice slice;
        slice.capacity = ReadInt64(item.at("capacity"));
        slice.end = ReadInt64(item.at("end"));
        slice.begin = ReadInt64(item.at("begin"));
        slice.index = ReadInt32(item.at("index"));
        parsed.slices.push_back(slice);
      }
    }
    *record = std::move(parsed);
    return SUCCESSED;
  } catch (const std::exception& e) {
    OutputLog(verbose, "[quern] Load exist slice exception: %s.\n", e.what() ? e.what() : "");
    return INVALID_INDEX_FORMAT;
  }
}

bool IndexFile::Write(const std::string& path, const IndexRecord& record) {
  if (path.empty()) return false;
  // "<index>.tmp", created fresh: a leftover, or a link another user planted
  // there, is removed and never written through.
  platform::ReplaceOptions temporary;
  temporary.temporary_suffix = ".tmp";
  // Readable by the owner only: it names the download's address.
  temporary.mode = 0600;
  return platform::ReplaceFileContents(path, Serialize(record), temporary) == 0;
}

Result IndexFile::Read(const std::string& path, IndexRecord* record,
                       const VerboseOutputFunctor& verbose) {
  if (path.empty()) return OPEN_INDEX_FILE_FAILED;
  FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return OPEN_INDEX_FILE_FAILED;
  std::string bytes;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof(block), file)) > 0) {
    bytes.append(block, n);
    // An index is a few kilobytes; anything huge is not one of ours.
    if (bytes.size() > (64u << 20)) break;
  }
  // fread returns 0 both at the end and on an error, and only the stream can tell which, so it is
  // asked before being closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return OPEN_INDEX_FILE_FAILED;
  return Parse(bytes, record, verbose);
}

bool IndexFile::SlicesCoverFile(const std::vector<IndexSlice>& slices, int64_t file_size) {
  if (file_size <= 0 || slices.empty()) return false;
  int64_t next = 0;
  for (size_t i = 0; i < slices.size(); ++i) {
    const IndexSlice& slice = slices[i];
    const bool last = i + 1 == slices.size();
    if (slice.begin != next || slice.begin >= file_size || slice.capacity < 0) return false;
    int64_t last_byte = slice.end;
    // Only the last slice may be open-ended. An earlier one keeps -1 as its last byte and fails
    // the next test, being below its begin.
    if (last && slice.end == -1) last_byte = file_size - 1;
    if (last_byte < slice.begin || last_byte >= file_size) return false;
    if (last && last_byte != file_size - 1) return false;
    if (slice.capacity > last_byte - slice.begin + 1) return false;
    // Cannot overflow, since last_byte is below file_size here.
    next = last_byte + 1;
  }
  return true;
}

}  // namespace quern
