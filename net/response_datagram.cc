/*
 * Frees the malloc'd body and leaves the size fields at zero and the headers empty.
 */
#include "net/response_datagram.h"

#include <cstdlib>

namespace Http {

ResponseDatagram::~ResponseDatagram() {
  std::free(body);
  body = nullptr;
  bodySize = 0;
  bodyCapacity = 0;
  headers.clear();
}

}  // namespace Http
