#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quern {

// What the probe learns about the remote file. One record per run; the
// attempts write into it and nothing resets it between them, so a header
// missing from the final response of a redirect chain keeps an earlier
// response's value.
struct FileInfo {
  bool accept_ranges = true;  // false once "accept-ranges: none" (any case) is seen
  int64_t file_size = -1;     // last "content-length"; -1 = absent
  std::string content_md5;    // last "content-md5", byte for byte
  std::string redirect_url;   // CURLINFO_REDIRECT_URL of a completed request

  // Takes one header line as libcurl delivers it, line break included. Only
  // "name: value" lines (with the blank) count; the value is the text up to
  // the line's last two bytes.
  void ParseHeaderLine(std::string_view line);
};

// libcurl CURLOPT_HEADERFUNCTION with CURLOPT_HEADERDATA = FileInfo*.
// Returns the bytes taken, or (size_t)-1 without a record (aborts the request).
size_t FileInfoHeaderCallback(char* buffer, size_t size, size_t count, void* user_data);

// "content-length" value: leading white space skipped, optional sign, digits
// up to the first non-digit; no digits give 0; clamps at the 64-bit limits.
int64_t ParseContentLength(std::string_view value);

}  // namespace quern
