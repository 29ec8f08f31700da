/*
 * Runs Python's built-in http.server as a child process and counts requests from its log. Start
 * makes a temporary directory and hands TryStart to StartWithRetry, which may call it several
 * times; each call picks a fresh port into port_, which HttpUrl then uses. The server's output
 * goes to output.log, the one source for RequestCount, ErrorLog and the check for a taken port.
 */
#include "tests/support/python_http_server.h"

#include <sstream>

#include "tests/support/server_fixture.h"

namespace test_support {
namespace {

// Debian's interpreter, not whichever python3 comes first on PATH.
constexpr const char* kPython = "/usr/bin/python3";
constexpr auto kStartTimeout = std::chrono::seconds(10);

}  // namespace

PythonHttpServer::PythonHttpServer(std::string root) : root_(std::move(root)) {}

PythonHttpServer::~PythonHttpServer() {
  Stop();
}

bool PythonHttpServer::Start() {
  if (process_.running()) return true;
  dir_ = std::make_unique<TempDir>();
  return StartWithRetry(
      "python3 -m http.server", "Address already in use", "output",
      [this](std::string* error) { return TryStart(error); }, [this] { return ErrorLog(); });
}

bool PythonHttpServer::TryStart(std::string* error) {
  if (!PrepareAttempt({&port_}, {dir_->Join("output.log")}, "", {}, error)) return false;
  // -I: no PYTHON* variables or user packages; -B: no bytecode written;
  // -u: the log reaches the file line by line.
  const std::vector<std::string> argv = {kPython,       "-I",        "-B",
                                         "-u",          "-m",        "http.server",
                                         "--bind",      "127.0.0.1", std::to_string(port_),
                                         "--directory", root_};
  return process_.Launch(argv, {}, dir_->Join("output.log"), {port_}, kStartTimeout, error);
}

void PythonHttpServer::Stop() {
  process_.Stop();
}

std::string PythonHttpServer::HttpUrl(const std::string& path) const {
  return LoopbackUrl("http", port_, path);
}

int PythonHttpServer::RequestCount() const {
  std::istringstream log(ErrorLog());
  int count = 0;
  std::string line;
  while (std::getline(log, line)) {
    if (line.find("] \"") != std::string::npos) ++count;
  }
  return count;
}

std::string PythonHttpServer::ErrorLog() const {
  // Empty before the first Start; after Stop the log stays readable, since the directory is kept.
  return dir_ ? ReadFile(dir_->Join("output.log")) : "";
}

}  // namespace test_support
