#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// Debian's python3 running "-m http.server" on a free loopback port, serving
// `root` over plain HTTP. It sends no Accept-Ranges and answers every request,
// a Range included, with 200 and the whole body. Stopped, with nothing left
// running, on destruction.
class PythonHttpServer {
 public:
  explicit PythonHttpServer(std::string root);
  ~PythonHttpServer();
  PythonHttpServer(const PythonHttpServer&) = delete;
  PythonHttpServer& operator=(const PythonHttpServer&) = delete;

  // Starts and waits until the port accepts; false (with a GoogleTest failure
  // carrying the server's output) otherwise.
  bool Start();
  void Stop();

  std::string HttpUrl(const std::string& path) const;  // "http://127.0.0.1:port" + path
  // Requests in the server's log (its log names no byte counts).
  int RequestCount() const;
  std::string ErrorLog() const;  // everything the server printed

 private:
  bool TryStart(std::string* error);

  std::string root_;
  std::unique_ptr<TempDir> dir_;
  ServerProcess process_;
  uint16_t port_ = 0;
};

}  // namespace test_support
