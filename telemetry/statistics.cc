#include "telemetry/statistics.h"

#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/debug_log.h"
#include "common/text.h"
#include "net/http_client.h"
#include "net/request_datagram.h"
#include "platform/process_list.h"
#include "telemetry/api_base.h"
#include "telemetry/os_version.h"

namespace {

// Client settings of every report: follow redirects, 3 s to connect, and
// three more attempts after a time-out.
constexpr int kConnectTimeoutMs = 3000;
constexpr int kRetries = 3;

struct SecurityProduct {
  std::string_view process_name;
  bool Statistics::*flag;
};

// Looked up row by row; the first row whose name matches sets its flag.
constexpr SecurityProduct kSecurityProducts[] = {
    {"360tray.exe", &Statistics::has360},
    {"360sd.exe", &Statistics::has360},
    {"QQPCTray.exe", &Statistics::hasQqPc},
    {"HipsTray.exe", &Statistics::hasHips},
    {"ksafe.exe", &Statistics::hasKsafe},
    {"kxetray.exe", &Statistics::hasKsafe},
    {"Avira.ServiceHost.exe", &Statistics::hasAvira},
    {"mfemms.exe", &Statistics::hasMcafee},
    {"avp.exe", &Statistics::hasAvp},
};

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

// The channel comes from the program's file name and the identifier from a
// file the user can edit; a line break in either would add header lines of
// its own to the request (libcurl sends header text as it is).
std::string HeaderValue(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  return text;
}

// Runs on the report's worker; touches nothing but the debug output.
void LogReportResponse(int result, const Http::ResponseDatagram& response) {
  if (result == Http::kAborted) return;
  std::string body;
  if (response.body != nullptr) body.assign(response.body, response.bodySize);
  DebugLogA("Statistics rsp: %s\n", body.c_str());
}

}  // namespace

Statistics& Statistics::Instance() {
  // Deliberately leaked: reports may still be sending while the process ends.
  static Statistics* const instance = new Statistics();
  return *instance;
}

Statistics::Statistics() {
  int major = 0, minor = 0, build = 0;
  uint32_t product_type = 0;
  if (QueryOsVersion(&major, &minor, &build, &product_type)) {
    char text[100];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%u", major, minor, build, product_type);
    osVersion = text;
  }
}

// Each client's destructor aborts its request and waits for it.
Statistics::~Statistics() = default;

void Statistics::ScanSecurityProducts() {
  std::lock_guard<std::mutex> lock(mutex_);
  ScanLocked();
}

void Statistics::ScanLocked() {
  std::optional<std::vector<std::string>> names = platform::RunningExecutableNames();
  if (!names) return;
  for (const std::string& name : *names) {
    for (const SecurityProduct& product : kSecurityProducts) {
      if (EqualsIgnoringAsciiCase(name, product.process_name)) {
        this->*product.flag = true;
        break;
      }
    }
  }
}

void Statistics::SetReportsEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
}

void Statistics::ReportBehavior(Json::Value data) {
  // Only an object can take the members below (jsoncpp throws otherwise).
  if (!data.isObject()) data = Json::Value(Json::objectValue);
  std::string source, device;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_ || !enabled_) return;
    ScanLocked();
    if (!data.isMember("os_version")) data["os_version"] = osVersion;
    data["360"] = has360;
    data["qq_pc"] = hasQqPc;
    data["hips"] = hasHips;
    data["ksafe"] = hasKsafe;
    data["avira"] = hasAvira;
    data["mcafee"] = hasMcafee;
    data["avp"] = hasAvp;
    source = HeaderValue(channel);
    device = HeaderValue(deviceId);
  }

  Json::Value root(Json::objectValue);
  root["report_type"] = "service";
  root["data"] = std::move(data);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string body = Json::writeString(writer, root);
  DebugLogA("Behavior data: %s\n", body.c_str());

  auto request = std::make_shared<Http::RequestDatagram>();
  request->method = Http::Method::Post;
  request->headers.emplace("App", "Pelora_pc");
  request->headers.emplace("Platform", "pc");
  request->headers.emplace("Source", source);
  request->headers.emplace("DeviceID", device);
  request->headers.emplace("Content-Type", "application/json");
  request->url = ApiBaseAddress() + "/api/collect";
  request->SetBody(body);

  // Appending and sending under the lock: FinishReports then sees every
  // report either refused or with its request already in flight.
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  auto client = std::make_shared<Http::Client>();
  client->SetUserAgent(InstallerUserAgent());
  client->SetSystemProxy(true);
  clients.push_back(client);
  client->SendAsync(true, kConnectTimeoutMs, kRetries, std::move(request), &LogReportResponse);
}

bool Statistics::FinishReports(std::chrono::milliseconds limit,
                               std::chrono::milliseconds abort_limit) {
  std::vector<std::shared_ptr<Http::Client>> sent;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    sent = clients;
  }
  using Clock = std::chrono::steady_clock;
  auto wait_all = [&sent](Clock::time_point deadline) {
    std::vector<std::shared_ptr<Http::Client>> running;
    for (const auto& client : sent) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (!client->Wait(static_cast<int>(std::max<int64_t>(0, left.count())))) {
        running.push_back(client);
      }
    }
    return running;
  };
  sent = wait_all(Clock::now() + limit);
  if (sent.empty()) return true;
  for (const auto& client : sent) client->Abort();
  sent = wait_all(Clock::now() + abort_limit);
  if (!sent.empty()) {
    DebugLogA("Statistics: %s reports still running\n", std::to_string(sent.size()).c_str());
  }
  return sent.empty();
}
