#pragma once

#include <cstdint>
#include <string_view>

namespace quern {

// The three numbers of a "bytes first-last/total" Content-Range value;
// total is -1 when the server wrote "*".
struct ContentRange {
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;
};

// Parses "bytes first-last/total" (unit in any letter case, blanks around the
// parts allowed). False for anything else, "bytes */total" included.
bool ParseContentRange(std::string_view value, ContentRange* range);

// Parses "bytes */total", the answer to a range past the file's end, with
// the same leniency; false for anything else.
bool ParseUnsatisfiedRange(std::string_view value, int64_t* total);

// What a slice asked for: the first byte it still needs, its last byte (-1:
// to the end of the file) and the remote file's size (-1: unknown).
struct SliceRequest {
  int64_t offset = 0;
  int64_t end = -1;
  int64_t file_size = -1;
};

// What came back: the final status, the Content-Range header (null when
// absent) and the body length libcurl announced (-1: unknown).
struct SliceReply {
  long status = 0;
  const ContentRange* range = nullptr;
  int64_t content_length = -1;
};

// Whether the body of `reply` is the slice's own bytes and may be written:
// a 206 whose range starts at the offset and stays inside the slice and the
// file; a 200 only to an open-ended request from offset 0. Anything else
// (an error page, the whole file answering a range) must not be written.
bool AcceptSliceReply(const SliceRequest& request, const SliceReply& reply);

// Whether `reply` is the whole file answering a request for a range: a 200
// whose length, where both are known, is the file's. Such a server ignores
// ranges; another length means another file.
bool IsWholeFileReply(const SliceRequest& request, const SliceReply& reply);

// A Retry-After value in seconds: delta-seconds only; -1 for anything else
// (an HTTP date, junk).
int64_t ParseRetryAfter(std::string_view value);

// Whether a reply's Content-Encoding is the probe's: the body is then the
// same kind of bytes. Absent and "identity" are one; case and blanks around
// the value do not count.
bool SameContentEncoding(std::string_view probe, std::string_view reply);

// Whether a reply's validators name another version of the file than the
// probe's: its ETag differs (the weak mark aside) where both carry one, or
// else its Last-Modified differs where both carry one. A reply without
// validators names no other version.
// The one comparison of validators, blanks around them and the weak mark
// aside. With Missing::kChanged (a resume: `probe_*` are the interrupted
// run's), a validator that view had and the new one lacks is a change too:
// the ETag when it had one, else the Last-Modified.
enum class Missing { kUnknown, kChanged };
bool ValidatorsChanged(std::string_view probe_etag, std::string_view probe_last_modified,
                       std::string_view reply_etag, std::string_view reply_last_modified,
                       Missing missing = Missing::kUnknown);

}  // namespace quern
