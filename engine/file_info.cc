/*
 * Collects facts about a remote file from the header lines of an HTTP reply. The libcurl callback
 * passes each line to the FileInfo given as user data, whose parser stores the headers it knows
 * and skips the rest. A status line wipes the stored values first, so lines must be fed in the
 * order they were received.
 */
#include "engine/file_info.h"

#include <cstdint>
#include <limits>
#include <string>

#include "common/text.h"

namespace quern {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int64_t ParseContentLength(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && IsSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that the minimum fits too.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t result = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    const int digit = value[i] - '0';
    // Division truncates toward zero, so this stops just before the next step would pass the
    // minimum: for digit 8 the bound is -922337203685477580, for digit 9 it is
    // -922337203685477579.
    if (result < (kMin + digit) / 10) {
      return negative ? kMin : std::numeric_limits<int64_t>::max();
    }
    result = result * 10 - digit;
  }
  if (negative) return result;
  // The minimum has no positive counterpart, so an unsigned 9223372036854775808 becomes the
  // maximum instead of overflowing on negation.
  return result == kMin ? std::numeric_limits<int64_t>::max() : -result;
}

void FileInfo::BeginReply() {
  // redirect_url and ranges_proven keep their values, since no header sets them.
  accept_ranges = true;
  file_size = -1;
  content_md5.clear();
  etag.clear();
  last_modified.clear();
  content_range.clear();
  content_encoding.clear();
  conflicting_length = false;
}

void FileInfo::ParseHeaderLine(std::string_view line) {
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    BeginReply();
    return;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const size_t separator = line.find(':');
  // The blank line that ends the headers has no colon and leaves here.
  if (separator == std::string_view::npos || separator == 0) return;
  const std::string name = AsciiLower(line.substr(0, separator));
  std::string_view value = line.substr(separator + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (name == "content-length") {
    const int64_t length = ParseContentLength(value);
    // HTTP/1.1: differing lengths make the message invalid, never "the last wins".
    if (file_size != -1 && length != file_size) conflicting_length = true;
    // Stored even on a mismatch: 10 followed by 12 leaves 12 with the flag set.
    file_size = length;
  } else if (name == "content-md5") {
    content_md5.assign(value);
  } else if (name == "accept-ranges") {
    if (AsciiLower(value) == "none") accept_ranges = false;
  } else if (name == "etag") {
    etag.assign(value);
  } else if (name == "last-modified") {
    last_modified.assign(value);
  } else if (name == "content-range") {
    content_range.assign(value);
  } else if (name == "content-encoding") {
    content_encoding.assign(value);
  }
}

size_t FileInfoHeaderCallback(char* buffer, size_t size, size_t count, void* user_data) {
  auto* info = static_cast<FileInfo*>(user_data);
  if (info == nullptr) return static_cast<size_t>(-1);
  const size_t bytes = size * count;
  info->ParseHeaderLine(std::string_view(buffer, bytes));
  return bytes;
}

}  // namespace quern
