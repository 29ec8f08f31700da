#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// Debian's caddy serving `root` over HTTPS with the test certificate on a
// free loopback port, HTTP/1.1 and HTTP/2 (no HTTP/3). Private Caddyfile, no
// admin endpoint, no automatic HTTPS; its storage, HOME and XDG folders are
// in a private temp folder. Stopped, with nothing left running, on destruction.
class CaddyServer {
 public:
  struct Options {
    std::string root{};  // folder to serve
  };

  explicit CaddyServer(Options options);
  ~CaddyServer();
  CaddyServer(const CaddyServer&) = delete;
  CaddyServer& operator=(const CaddyServer&) = delete;

  // Starts and waits until the port accepts; false (with a GoogleTest failure
  // carrying caddy's log) otherwise.
  bool Start();
  void Stop();

  std::string HttpsUrl(const std::string& path) const;  // "https://127.0.0.1:port" + path
  // Body bytes of the logged requests (an aborted body counts what was
  // written). Caddy logs a request once its handler returned, so the newest
  // one may be missing for a moment.
  uint64_t BytesSent() const;
  int RequestCount() const;
  // The protocol of each logged request, in log order ("HTTP/2.0", ...).
  std::vector<std::string> Protocols() const;
  std::string ErrorLog() const;  // caddy's own log and output

 private:
  bool TryStart(std::string* error);
  std::string ConfigText() const;

  Options options_;
  std::unique_ptr<TempDir> dir_;
  ServerProcess process_;
  uint16_t https_port_ = 0;
  uint16_t http_port_ = 0;  // never listened on; keeps caddy off port 80
};

}  // namespace test_support
