// The version service's answer body, read as the installer reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/version_lookup.h"
#include "net/http_client.h"
#include "net/response_datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Http::ResponseDatagram response;
  response.status = 200;
  if (size > 0) {
    // The copy is exactly size bytes with no terminator, so a reader that ignores bodySize runs
    // off the allocation, where a memory checker can see it.
    response.body = static_cast<char*>(std::malloc(size));
    if (response.body == nullptr) return 0;
    std::memcpy(response.body, data, size);
    response.bodySize = static_cast<uint32_t>(size);
    response.bodyCapacity = static_cast<uint32_t>(size);
  }
  const VersionOutcome outcome = ReadVersionResponse(Http::kOk, response);
  // With a transfer result of kOk, no body may make the outcome count as aborted.
  if (outcome.aborted) std::abort();
  return 0;
}
