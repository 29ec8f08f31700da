#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// Debian's apache2 as one foreground process (-X, event MPM) with a private
// config that loads only the modules it needs, serving `root` over HTTP and
// HTTPS (mod_ssl, the test certificate) on free loopback ports. Stopped,
// with nothing left running, on destruction. Started by root, apache serves
// as "nobody": the fixture then opens `root` (not its files) to others.
class Apache2Server {
 public:
  struct Options {
    std::string root{};  // folder to serve
    // false: the Range header is dropped before apache sees it and no
    // Accept-Ranges goes out, so every request gets 200 and the whole body.
    bool ranges = true;
  };

  explicit Apache2Server(Options options);
  ~Apache2Server();
  Apache2Server(const Apache2Server&) = delete;
  Apache2Server& operator=(const Apache2Server&) = delete;

  // Starts and waits until both ports accept; false (with a GoogleTest failure
  // carrying the error log) otherwise.
  bool Start();
  void Stop();

  std::string HttpUrl(const std::string& path) const;   // "http://127.0.0.1:port" + path
  std::string HttpsUrl(const std::string& path) const;  // "https://127.0.0.1:port" + path
  uint16_t https_port() const { return https_port_; }
  // Bytes apache wrote to the network for the logged requests (mod_logio's %O:
  // headers, body and, over TLS, the handshake; an aborted body counts what
  // went out). A request is logged right after its last byte went out, so
  // the newest one may be missing for a moment.
  uint64_t BytesSent() const;
  int RequestCount() const;
  // One line per request: "<bytes> <status> \"<request line>\" \"<Range>\"".
  std::string AccessLog() const;
  std::string ErrorLog() const;  // the error log and apache's own output

 private:
  bool TryStart(std::string* error);
  std::string ConfigText() const;

  Options options_;
  std::unique_ptr<TempDir> dir_;
  ServerProcess process_;
  uint16_t http_port_ = 0;
  uint16_t https_port_ = 0;
};

}  // namespace test_support
