#pragma once

#include <string>

namespace quern {

// Why the last request of a download failed, for messages that say what
// happened: libcurl's code and error text, or the HTTP status the server
// answered with. All zero and empty while nothing failed.
struct TransferError {
  int curl_code = 0;     // a CURLcode; 0 when the transfer itself succeeded
  long http_status = 0;  // the final status of a refused reply; 0 when none
  std::string message;   // libcurl's error text for curl_code, or the engine's own reason
  // The proxy failed the request (its 407, its certificate), not the server.
  bool at_proxy = false;

  bool empty() const { return curl_code == 0 && http_status == 0; }
};

}  // namespace quern
