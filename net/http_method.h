#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Http {

// Request method. Values outside the named ones (7, and anything above 8)
// set no method option, so libcurl sends its default for the request.
enum class Method : int32_t {
  Get = 0,
  Post = 1,
  Head = 2,
  Delete = 3,
  Put = 4,
  Patch = 5,
  Options = 6,
  Connect = 8,
};

// Header name to value, ordered by byte-wise name; equal names keep their
// insertion order. Request headers are sent in iteration order.
using HeaderMap = std::multimap<std::string, std::string>;

}  // namespace Http
