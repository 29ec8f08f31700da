// A slice's Content-Range header and the check of a reply against the slice:
// the first 24 bytes give what the slice asked for, the rest is the header value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/slice_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 24) return 0;
  quern::SliceRequest request;
  std::memcpy(&request.offset, data, 8);
  std::memcpy(&request.end, data + 8, 8);
  std::memcpy(&request.file_size, data + 16, 8);
  const std::string_view value(reinterpret_cast<const char*>(data + 24), size - 24);

  quern::ContentRange range;
  const bool parsed = quern::ParseContentRange(value, &range);
  if (parsed && (range.first < 0 || range.last < range.first)) std::abort();

  for (const long status : {200L, 206L, 416L}) {
    quern::SliceReply reply;
    reply.status = status;
    reply.range = parsed ? &range : nullptr;
    reply.content_length = parsed && range.last < INT64_MAX ? range.last - range.first + 1 : -1;
    if (!quern::AcceptSliceReply(request, reply)) continue;
    // An accepted body is the slice's own bytes and nothing past the file.
    if (status == 206) {
      if (!parsed || range.first != request.offset) std::abort();
      if (request.end >= 0 && range.last > request.end) std::abort();
      if (request.file_size >= 0 && range.last >= request.file_size) std::abort();
    } else if (status == 200) {
      if (request.offset != 0 || request.end >= 0) std::abort();
    } else {
      std::abort();
    }
  }
  return 0;
}
