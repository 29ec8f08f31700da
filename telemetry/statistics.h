#pragma once

#include <json/value.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Http {
class Client;
}

// The action codes of the behaviour reports, put into "action" by each caller.
enum BehaviorAction : int {
  BEHAVIOR_STARTUP = 23,  // start-up, before the main window exists
  BEHAVIOR_VERSION_QUERY_FAILED = 24,
  BEHAVIOR_DOWNLOAD_FAILED = 25,
  BEHAVIOR_CLOSED_NOT_STARTED = 26,  // the user left before pressing install
  BEHAVIOR_SETUP_STARTED = 27,
  BEHAVIOR_SETUP_START_FAILED = 28,
};

// The facts every behaviour report carries, and the reports' clients.
// Instance() is the process's object: made on first use, never destroyed, so a
// report's transfer may outlive the function that started it.
class Statistics {
 public:
  static Statistics& Instance();

  Statistics();  // fills osVersion
  ~Statistics();
  Statistics(const Statistics&) = delete;
  Statistics& operator=(const Statistics&) = delete;

  // Sets the flag of every listed security product seen running now. Flags are
  // never cleared: a product seen once stays reported for the whole run.
  void ScanSecurityProducts();

  // Completes `data` (the caller's object, holding "action") with "os_version"
  // unless it has one and the seven product flags after a fresh scan, and posts
  // {"data":...,"report_type":"service"} to the collection service on a client
  // of its own. Returns once the request is handed to that client's worker;
  // the answer only goes to the debug output.
  void ReportBehavior(Json::Value data);

  // A build that sends no reports (PELORA_REPORTS=OFF, or no API service
  // built in) turns them off before the first: ReportBehavior then sends
  // nothing and makes no client.
  void SetReportsEnabled(bool enabled);

  // Tear-down: refuses further reports, waits up to `limit` for the ones in
  // flight, then cuts the rest short and waits up to `abort_limit` for them.
  // True when no report's transfer is running any more, so libcurl's global
  // state may be released.
  bool FinishReports(std::chrono::milliseconds limit = std::chrono::milliseconds(2000),
                     std::chrono::milliseconds abort_limit = std::chrono::milliseconds(1000));

  std::string osVersion;  // "%d.%d.%d.%d"; empty when the version is unknown
  std::string channel;    // sent as "Source"; set by the entry point before any report
  std::string deviceId;   // sent as "DeviceID"; likewise
  bool has360 = false;
  bool hasQqPc = false;
  bool hasHips = false;
  bool hasKsafe = false;
  bool hasAvira = false;
  bool hasMcafee = false;
  bool hasAvp = false;
  std::vector<std::shared_ptr<Http::Client>> clients;  // one per report, kept

 private:
  void ScanLocked();

  std::mutex mutex_;  // serialises the reports' work on the fields above
  bool finished_ = false;
  bool enabled_ = true;
};
