#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// Debian's squid as a forward proxy on a free loopback port, in the
// foreground (-N) with a private config: no disk cache, pid file, logs and
// shared-memory names of its own, requests only from loopback, CONNECT only
// to `connect_ports`. Started by root, squid runs as "nobody" and owns its
// temp folder. Stopped, with nothing left running, on destruction.
class SquidProxy {
 public:
  explicit SquidProxy(std::vector<uint16_t> connect_ports);
  ~SquidProxy();
  SquidProxy(const SquidProxy&) = delete;
  SquidProxy& operator=(const SquidProxy&) = delete;

  // Starts and waits until the port accepts; false (with a GoogleTest failure
  // carrying squid's log) otherwise.
  bool Start();
  // Squid's own shutdown (about a second); what is left is then killed.
  void Stop();

  std::string ProxyUrl() const;  // "http://127.0.0.1:port", for https_proxy
  uint16_t port() const { return port_; }
  // Access-log lines, "<squid status>/<HTTP status> <bytes> <method> <url>",
  // e.g. "TCP_TUNNEL/200 67110000 CONNECT 127.0.0.1:4443". Squid logs a tunnel
  // when it closes.
  std::vector<std::string> AccessLog() const;
  std::string ErrorLog() const;  // cache.log and squid's own output

 private:
  bool TryStart(std::string* error);
  std::string ConfigText() const;
  void RemoveSharedMemory() const;

  std::vector<uint16_t> connect_ports_;
  std::unique_ptr<TempDir> dir_;
  std::string service_;
  ServerProcess process_;
  uint16_t port_ = 0;
};

}  // namespace test_support
