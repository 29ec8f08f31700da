#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/request_datagram.h"
#include "net/response_datagram.h"

// The outcome of a release lookup: aborted, or the package address and its
// expected MD5 (both empty when the lookup failed).
using VersionCallback =
    std::function<void(bool aborted, const std::string& downloadUrl, const std::string& etag)>;

// apiBase + "/api/version?channel=...&type=0&is_test=0&apply_type=0" with the
// channel percent-encoded (unreserved characters unchanged); cut to 1023 bytes.
std::string VersionQueryUrl(const std::string& apiBase, const std::string& channel);

// The GET for VersionQueryUrl with the headers "App" and "Platform".
std::shared_ptr<Http::RequestDatagram> MakeVersionRequest(const std::string& apiBase,
                                                          const std::string& channel);

struct VersionOutcome {
  bool aborted = false;
  std::string downloadUrl;
  std::string etag;
};

// Reads the version answer: "status_code" 1000 gives "data"."download_url"
// and "data"."etag"; everything else (an aborted request gives aborted) gives
// empty values. The HTTP status is not consulted.
VersionOutcome ReadVersionResponse(int result, const Http::ResponseDatagram& response);
