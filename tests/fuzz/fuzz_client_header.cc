// The HTTP client's header lines, split the way libcurl hands them over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http_client.h"
#include "net/response_datagram.h"

// Both callbacks must return the number of bytes they were given, since libcurl takes any other
// count as a failed write and ends the transfer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Http::ResponseDatagram response;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The newline stays with its line, and a last line without one runs to the end: "a\nb" gives
    // "a\n" and "b".
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    if (Http::Client::WriteHeaderCallback(line.data(), 1, line.size(), &response) != line.size()) {
      std::abort();
    }
    start = end;
  }
  // The body writer takes the same bytes in two pieces.
  const size_t half = size / 2;
  std::string first = text.substr(0, half);
  std::string second = text.substr(half);
  if (Http::Client::WriteBodyCallback(first.data(), 1, first.size(), &response) != first.size() ||
      Http::Client::WriteBodyCallback(second.data(), 1, second.size(), &response) !=
          second.size() ||
      response.bodySize != size || (size > 0 && std::string(response.body, size) != text)) {
    // Reached also when the two pieces were not joined in order. The size check keeps an empty
    // input from reading response.body.
    std::abort();
  }
  return 0;
}
