#pragma once

#include <cstdint>

#include "net/http_method.h"

namespace Http {

// What one request received. The client fills it on its worker thread and
// lends it to the callback; it ends when the callback returns, so a callback
// that needs the data later copies it.
struct ResponseDatagram {
  ResponseDatagram() = default;
  ~ResponseDatagram();
  ResponseDatagram(const ResponseDatagram&) = delete;
  ResponseDatagram& operator=(const ResponseDatagram&) = delete;

  int32_t status = 0;         // last response's status; 0 when none arrived
  HeaderMap headers;          // every header line of every response, redirects included
  char* body = nullptr;       // malloc'd, owned, not terminated
  uint32_t bodySize = 0;      // bytes received
  uint32_t bodyCapacity = 0;  // bytes allocated for body, never below bodySize
};

}  // namespace Http
