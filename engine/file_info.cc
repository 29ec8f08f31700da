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
    if (result < (kMin + digit) / 10) {
      return negative ? kMin : std::numeric_limits<int64_t>::max();
    }
    result = result * 10 - digit;
  }
  if (negative) return result;
  return result == kMin ? std::numeric_limits<int64_t>::max() : -result;
}

void FileInfo::BeginReply() {
  accept_ranges = true;
  file_size = -1;
  content_md5.clear();
  etag.clear();
  last_modified.clear();
  content_range.clear();
}

void FileInfo::ParseHeaderLine(std::string_view line) {
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    BeginReply();
    return;
  }
  if (line.size() < 2) return;
  const size_t separator = line.find(": ");
  if (separator == std::string_view::npos) return;
  const std::string name = AsciiLower(line.substr(0, separator));
  // The value ends before the line's last two bytes, which are taken to be
  // the line break: a line ending in a bare line feed loses its last byte.
  const size_t begin = separator + 2;
  const size_t end = line.size() - 2;
  const std::string_view value = end > begin ? line.substr(begin, end - begin) : std::string_view();
  if (name == "content-length") {
    file_size = ParseContentLength(value);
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
