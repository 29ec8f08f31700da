#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/request_datagram.h"
#include "net/response_datagram.h"

namespace Http {
class Client;
}

struct VersionOutcome;
// The continuation of a release lookup.
using VersionCallback = std::function<void(const VersionOutcome& outcome)>;

// apiBase + "/api/version?channel=...&type=0&is_test=0&apply_type=0" with the
// channel percent-encoded (unreserved characters unchanged); cut to 1023 bytes.
std::string VersionQueryUrl(const std::string& apiBase, const std::string& channel);

// The largest version answer read; a larger one is a failed lookup.
inline constexpr uint32_t kMaxVersionAnswerBytes = 1u << 20;

// The longest the version answer may take, every attempt included.
inline constexpr int kVersionAnswerTimeoutMs = 30000;

// Readies the client that sends the lookup: the installer's User-Agent, a
// body limit of kMaxVersionAnswerBytes, so an endless answer costs no more
// memory, and kVersionAnswerTimeoutMs, so a stalled service is a failed lookup.
void PrepareVersionClient(Http::Client& client);

// The GET for VersionQueryUrl with the headers "App" and "Platform".
std::shared_ptr<Http::RequestDatagram> MakeVersionRequest(const std::string& apiBase,
                                                          const std::string& channel);

// The outcome of a release lookup: aborted, or the release record (every
// text empty when the lookup failed).
struct VersionOutcome {
  bool aborted = false;
  std::string downloadUrl;
  std::string etag;       // expected MD5 of the package, hex
  std::string sha256;     // expected SHA-256 of the package, hex (optional)
  std::string signature;  // base64 Ed25519 signature of the release (optional)
  std::string version;    // "newVer", part of the signed text
  std::string expires;    // RFC 3339 UTC time the answer is valid until, part of the signed text
  // Why the answer gives no package address, in words for the debug output
  // (the transfer's error, the HTTP status, the field that was wrong); empty
  // when it gives one.
  std::string failure;
};

// Reads the version answer: "status_code" 1000 gives "data"."download_url",
// "etag", "sha256", "signature", "newVer" and "expires"; everything else (an aborted
// request gives aborted) gives empty values, a failed transfer and an answer
// above kMaxVersionAnswerBytes included. The HTTP status is not consulted.
VersionOutcome ReadVersionResponse(int result, const Http::ResponseDatagram& response);

// Whether the package may be fetched from `url`: https, or http only when the
// API service itself is reached over http (a local test service). Any other
// scheme is refused.
bool IsAllowedPackageAddress(const std::string& url, const std::string& apiBase);
