#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_method.h"

namespace Http {

// One request as the caller hands it to Client, held by a shared_ptr: libcurl
// reads `body` in place while it sends, so the client keeps the record alive
// until the transfer has ended. Callers write the fields directly.
struct RequestDatagram {
  RequestDatagram() = default;
  ~RequestDatagram();
  RequestDatagram(const RequestDatagram&) = delete;
  RequestDatagram& operator=(const RequestDatagram&) = delete;

  // Replaces the body with a malloc'd copy of `data` (exactly its length).
  // An empty `data`, or a failed allocation, leaves no body (null, 0).
  void SetBody(std::string_view data);

  Method method = Method::Get;
  HeaderMap headers;      // each sent as "name: value"
  char* body = nullptr;   // malloc'd, owned, not terminated
  uint32_t bodySize = 0;  // bytes in body
  std::string url;        // complete and already encoded
};

}  // namespace Http
