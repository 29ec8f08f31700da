#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// Debian's nginx, started on free loopback ports with a private prefix and
// config, serving `root` with byte ranges over HTTP and HTTPS (the test
// certificate). Stopped, with nothing left running, on destruction. nginx also
// gets SIGTERM when the thread that called Start ends, so start it from the test's
// own thread (not a short-lived helper thread).
class NginxServer {
 public:
  struct Options {
    std::string root{};               // folder to serve
    uint64_t limit_rate = 0;          // bytes per second per connection, 0 = none
    bool ranges = true;               // false: "max_ranges 0", so Range is ignored
    std::string extra_server_conf{};  // added to each server block (locations, headers)
  };

  explicit NginxServer(Options options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Starts and waits until both ports accept; false (with a GoogleTest failure) otherwise.
  bool Start();
  // Stops nginx (master and workers) and waits for it; safe to call again.
  void Stop();

  uint16_t http_port() const { return http_port_; }
  uint16_t https_port() const { return https_port_; }
  std::string HttpUrl(const std::string& path) const;   // "http://127.0.0.1:port" + path
  std::string HttpsUrl(const std::string& path) const;  // "https://127.0.0.1:port" + path
  // Body bytes nginx sent, summed from its access log (for "fetched less than the whole"),
  // and the number of requests logged. Both first make a request of their own (not logged)
  // on a private port, so every response the test has seen in full is already counted.
  // A transfer the client aborted is logged only once nginx notices: wait for it with
  // WaitForRequestCount.
  uint64_t BytesSent() const;
  int RequestCount() const;
  // Polls the log until at least `count` requests are in it; false after the time-out.
  bool WaitForRequestCount(int count, int timeout_ms = 10000) const;
  // nginx's error log and its own output, for diagnostics in a failing test.
  std::string ErrorLog() const;

 private:
  Options options_;
  bool TryStart(std::string* error);
  std::string ConfigText() const;
  std::string SyncedAccessLog() const;

  std::unique_ptr<TempDir> dir_;
  std::string prefix_;
  uint16_t http_port_ = 0;
  uint16_t https_port_ = 0;
  uint16_t sync_port_ = 0;
  ServerProcess process_;
};

}  // namespace test_support
