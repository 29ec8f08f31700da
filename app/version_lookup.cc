/*
 * Builds the release lookup's GET request and turns the transfer's result into a VersionOutcome.
 * PrepareVersionClient sets the client's limits and MakeVersionRequest supplies what it sends;
 * ReadVersionResponse then checks the transfer, the size, the JSON and the status code in that
 * order, so the first failing check words the failure. IsAllowedPackageAddress is a separate test
 * on an address, which ReadVersionResponse does not apply to the one it returns.
 */
#include "app/version_lookup.h"

#include <json/json.h>

#include <exception>
#include <memory>

#include "common/percent_encode.h"
#include "common/text.h"
#include "net/http_client.h"
#include "telemetry/api_base.h"

namespace {

constexpr size_t kMaxUrlBytes = 1023;
constexpr int kStatusSuccess = 1000;

bool HasScheme(const std::string& url, const std::string& scheme) {
  return AsciiLower(std::string_view(url).substr(0, scheme.size())) == scheme;
}

}  // namespace

bool IsAllowedPackageAddress(const std::string& url, const std::string& api_base) {
  if (HasScheme(url, "https://")) return url.size() > 8;
  return HasScheme(url, "http://") && url.size() > 7 && HasScheme(api_base, "http://");
}

std::string VersionQueryUrl(const std::string& api_base, const std::string& channel) {
  std::string url = api_base + "/api/version?channel=" + PercentEncode(channel) +
                    "&type=0&is_test=0&apply_type=0";
  if (url.size() > kMaxUrlBytes) url.resize(kMaxUrlBytes);
  return url;
}

void PrepareVersionClient(Http::Client& client) {
  client.SetUserAgent(InstallerUserAgent());
  client.SetSystemProxy(true);
  client.SetMaxBodySize(kMaxVersionAnswerBytes);
  client.SetTotalTimeout(kVersionAnswerTimeoutMs);
}

std::shared_ptr<Http::RequestDatagram> MakeVersionRequest(const std::string& api_base,
                                                          const std::string& channel) {
  auto request = std::make_shared<Http::RequestDatagram>();
  request->headers.emplace("App", "Pelora_pc");
  request->headers.emplace("Platform", "pc");
  request->url = VersionQueryUrl(api_base, channel);
  request->method = Http::Method::Get;
  return request;
}

VersionOutcome ReadVersionResponse(int result, const Http::ResponseDatagram& response) {
  VersionOutcome outcome;
  // An abort leaves failure empty, so a caller has to look at aborted before reading an empty
  // failure as success.
  if (result == Http::kAborted) {
    outcome.aborted = true;
    return outcome;
  }
  const std::string status =
      response.status != 0 ? " (HTTP status " + std::to_string(response.status) + ")" : "";
  // A cut answer can still parse (the reader ignores what follows the document).
  if (result != Http::kOk) {
    outcome.failure = "the request failed: " + Http::ResultText(result) + status;
    return outcome;
  }
  // An answer of exactly 1048576 bytes still passes; one byte more fails.
  if (response.bodySize > kMaxVersionAnswerBytes) {
    outcome.failure =
        "the answer is larger than " + std::to_string(kMaxVersionAnswerBytes) + " bytes" + status;
    return outcome;
  }
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    const char* begin = response.body != nullptr ? response.body : "";
    if (!reader->parse(begin, begin + response.bodySize, &root, &errors)) {
      // Only the parser's first line is kept; without a newline find gives npos and substr keeps
      // the whole text.
      outcome.failure =
          "the answer is not JSON" + status + ": " + errors.substr(0, errors.find('\n'));
      return outcome;
    }
    // Through a const Value, operator[] yields null for a missing member instead of inserting it.
    // A missing "status_code" therefore reads as 0 and fails as "null, not 1000".
    const Json::Value& document = root;
    if (document["status_code"].asInt() != kStatusSuccess) {
      Json::StreamWriterBuilder writer;
      writer["indentation"] = "";
      outcome.failure = "\"status_code\" is " + Json::writeString(writer, document["status_code"]) +
                        ", not 1000" + status;
      return outcome;
    }
    const Json::Value& data = document["data"];
    // A value of another type fails the whole lookup.
    outcome.downloadUrl = data["download_url"].asString();
    // A missing or null field becomes empty text, while an object or array makes asString throw.
    outcome.etag = data["etag"].asString();
    outcome.sha256 = data["sha256"].asString();
    outcome.signature = data["signature"].asString();
    outcome.version = data["newVer"].asString();
    outcome.expires = data["expires"].asString();
  } catch (const std::exception& e) {
    // Starts from a fresh outcome, because the fields before the throwing one are already filled
    // in.
    VersionOutcome failed;
    failed.failure =
        std::string("a field of the answer has the wrong type") + status + ": " + e.what();
    return failed;
  }
  if (outcome.downloadUrl.empty())
    outcome.failure = "\"data\".\"download_url\" is missing or empty";
  return outcome;
}
