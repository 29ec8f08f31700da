/*
 * Owns the request body as a malloc'd buffer, freed on replacement and on destruction.
 */
#include "net/request_datagram.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace Http {

RequestDatagram::~RequestDatagram() {
  std::free(body);
}

void RequestDatagram::SetBody(std::string_view data) {
  std::free(body);
  // Cleared before the early returns, so the destructor never frees the old buffer twice.
  body = nullptr;
  bodySize = 0;
  if (data.empty() || data.size() > std::numeric_limits<uint32_t>::max()) return;
  body = static_cast<char*>(std::malloc(data.size()));
  if (body == nullptr) return;
  std::memcpy(body, data.data(), data.size());
  bodySize = static_cast<uint32_t>(data.size());
}

}  // namespace Http
