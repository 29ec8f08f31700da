#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quern {

// What the probe learns about the remote file. Every status line (the
// start of each reply of a redirect chain, a proxy's CONNECT reply, a new
// attempt) clears what the headers set, so the values are always those of
// the final reply alone: a redirect's own length is never taken for the
// file's.
struct FileInfo {
  bool accept_ranges = true;     // false once "accept-ranges: none" (any case) is seen
  int64_t file_size = -1;        // last "content-length"; -1 = absent
  std::string content_md5;       // last "content-md5", byte for byte
  std::string redirect_url;      // where the probe's redirect chain ended; empty: the URL itself
  std::string etag;              // "etag" as sent, quotes and weak prefix included
  std::string last_modified;     // "last-modified" as sent
  std::string content_range;     // "content-range" as sent, for a probe by range
  std::string content_encoding;  // "content-encoding" as sent; empty when absent
  // Two "content-length" headers that disagree: the reply is invalid.
  bool conflicting_length = false;
  // Set by the probe, not by the headers: a ranged GET was answered with
  // 206, so slices may be cut at any byte.
  bool ranges_proven = false;

  // Takes one header line as libcurl delivers it, line break (CRLF or a bare
  // LF) included. Only "name:value" lines count; blanks around the value
  // are dropped. A line beginning "HTTP/" starts a new reply.
  void ParseHeaderLine(std::string_view line);
  // Forgets every value a reply's headers set.
  void BeginReply();
};

// libcurl CURLOPT_HEADERFUNCTION with CURLOPT_HEADERDATA = FileInfo*.
// Returns the bytes taken, or (size_t)-1 without a record (aborts the request).
size_t FileInfoHeaderCallback(char* buffer, size_t size, size_t count, void* user_data);

// "content-length" value: leading white space skipped, optional sign, digits
// up to the first non-digit; no digits give 0; clamps at the 64-bit limits.
int64_t ParseContentLength(std::string_view value);

}  // namespace quern
