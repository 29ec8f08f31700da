#include "tests/support/python_http_server.h"

#include <filesystem>
#include <sstream>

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
  std::string error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (TryStart(&error)) return true;
    if (ErrorLog().find("Address already in use") == std::string::npos) break;
  }
  ADD_FAILURE() << "python3 -m http.server did not start: " << error << "\noutput:\n" << ErrorLog();
  return false;
}

bool PythonHttpServer::TryStart(std::string* error) {
  if (!PickFreePorts({&port_})) {
    *error = "no free loopback ports";
    return false;
  }
  std::filesystem::remove(dir_->Join("output.log"));
  // -I: no PYTHON* variables or user packages; -B: no bytecode written;
  // -u: the log reaches the file line by line.
  const std::vector<std::string> argv = {kPython,       "-I",        "-B",
                                         "-u",          "-m",        "http.server",
                                         "--bind",      "127.0.0.1", std::to_string(port_),
                                         "--directory", root_};
  if (!process_.Spawn(argv, {}, dir_->Join("output.log"), error)) {
    return false;
  }
  if (process_.WaitUntilAccepting({port_}, kStartTimeout, error)) return true;
  process_.Stop();
  return false;
}

void PythonHttpServer::Stop() {
  process_.Stop();
}

std::string PythonHttpServer::HttpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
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
  return dir_ ? ReadFile(dir_->Join("output.log")) : "";
}

}  // namespace test_support
