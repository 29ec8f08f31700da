/*
 * Runs nginx as a child process and measures its traffic through its access log. Start creates a
 * fresh prefix folder and hands TryStart to the retry helper; each attempt prepares ports and
 * configuration, then launches nginx on them. The counting methods all read the log through
 * SyncedAccessLog, which first makes a round trip to a third, private port so that earlier
 * responses are already logged. Stop leaves the prefix in place, so the logs can still be read
 * afterwards.
 */
#include "tests/support/nginx_server.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"
#include "tests/support/server_fixture.h"
#include "tests/support/server_process.h"
#include "tests/support/test_pki.h"

namespace test_support {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr auto kStartTimeout = std::chrono::seconds(10);

// One request to nginx's private sync server, read to the end.
void SyncRequest(uint16_t port) {
  SocketHandle fd = ConnectLoopbackSocket(port, 10);
  if (fd == kNoSocket) return;
  // HTTP/1.0 without keep-alive makes nginx close after its answer, which ends the read loop
  // below. The size passed to SendSome leaves out the string's terminating null.
  const char request[] = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
  if (SendSome(fd, request, sizeof request - 1) > 0) {
    char buf[512];
    while (ReceiveSome(fd, buf, sizeof buf) > 0) {
    }
  }
  CloseSocket(fd);
}

// nginx's string syntax: double quotes, with backslash escapes.
constexpr auto* Quote = &QuoteConfigString;

}  // namespace

NginxServer::NginxServer(Options options) : options_(std::move(options)) {}

NginxServer::~NginxServer() {
  Stop();
}

// Reads the three port fields as they are at the time of the call, so they must be set first.
// TryStart therefore passes it as a callback instead of a finished string.
std::string NginxServer::ConfigText() const {
  const TestPki& pki = TestPki::Get();
  // Paths as nginx, a host program, names them.
  const std::string p = HostPath(prefix_) + "/";
  std::ostringstream c;
  // Root: workers must read test files under private temp folders.
  if (HostRunsAsRoot()) c << "user root root;\n";
  // With the daemon off, nginx stays in the foreground, so the launched process is the master
  // itself and can be stopped directly.
  c << "worker_processes 1;\n"
    << "daemon off;\n"
    << "master_process on;\n"
    << "pid " << Quote(p + "nginx.pid") << ";\n"
    << "error_log " << Quote(p + "error.log") << " info;\n"
    << "events { worker_connections 1024; }\n"
    << "http {\n"
    << "  default_type application/octet-stream;\n"
    << "  log_format pelora '$body_bytes_sent $status \"$request\"';\n"
    // Unbuffered, so every finished request is in the file when the client sees the end.
    << "  access_log " << Quote(p + "access.log") << " pelora;\n";
  // nginx's built-in temp folders may lie in system directories that an ordinary user cannot
  // write, so each is moved under the prefix.
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    c << "  " << temp << "_temp_path " << Quote(p + temp + "_temp") << ";\n";
  }
  c << "  sendfile on;\n";
  // Both public servers get this same text, so HTTP and HTTPS behave alike. The extra
  // configuration therefore appears twice and must be valid in each.
  std::ostringstream common;
  common << "    server_name localhost;\n"
         << "    root " << Quote(options_.root.empty() ? p + "www" : HostPath(options_.root))
         << ";\n";
  if (!options_.ranges) common << "    max_ranges 0;\n";
  if (options_.limit_rate > 0) common << "    limit_rate " << options_.limit_rate << ";\n";
  common << options_.extra_server_conf << "\n";
  c << "  server {\n"
    << "    listen 127.0.0.1:" << http_port_ << ";\n"
    << common.str() << "  }\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << https_port_ << " ssl;\n"
    << "    ssl_certificate " << Quote(HostPath(pki.server_cert)) << ";\n"
    << "    ssl_certificate_key " << Quote(HostPath(pki.server_key)) << ";\n"
    << common.str()
    << "  }\n"
    // The only worker handles this after every response a client has already received,
    // and those are logged by then: a request here orders log reads after them.
    << "  server {\n"
    << "    listen 127.0.0.1:" << sync_port_ << ";\n"
    << "    access_log off;\n"
    << "    return 204;\n"
    << "  }\n"
    << "}\n";
  return c.str();
}

bool NginxServer::Start() {
  if (process_.running()) return true;
  // A restart after Stop gets a new folder and thus an empty access log, so counts begin again at
  // zero.
  dir_ = std::make_unique<TempDir>();
  prefix_ = dir_->path();
  std::error_code ec;
  std::filesystem::create_directories(prefix_ + "/www", ec);
  // Another process can take a free port before nginx binds it; the message given here is the one
  // nginx logs in that case.
  return StartWithRetry(
      "nginx", "Address already in use", "error log",
      [this](std::string* error) { return TryStart(error); }, [this] { return ErrorLog(); });
}

bool NginxServer::TryStart(std::string* error) {
  const std::string conf = prefix_ + "/nginx.conf";
  const std::string error_log = prefix_ + "/error.log";
  if (!PrepareAttempt(
          {&http_port_, &https_port_, &sync_port_}, {error_log, prefix_ + "/output.log"}, conf,
          [this] { return ConfigText(); }, error)) {
    return false;
  }
  // The -e option names the log used before the configuration has been read, so early errors land
  // in the file ErrorLog reads.
  return process_.Launch({kNginx, "-p", prefix_ + "/", "-c", conf, "-e", error_log}, {},
                         prefix_ + "/output.log", {http_port_, https_port_, sync_port_},
                         kStartTimeout, error);
}

void NginxServer::Stop() {
  // SIGTERM is nginx's fast shutdown: open connections (even rate-limited ones) are dropped.
  process_.Stop();
}

std::string NginxServer::HttpUrl(const std::string& path) const {
  return LoopbackUrl("http", http_port_, path);
}

std::string NginxServer::HttpsUrl(const std::string& path) const {
  return LoopbackUrl("https", https_port_, path);
}

std::string NginxServer::SyncedAccessLog() const {
  // A stopped nginx cannot answer the sync request, and its log no longer grows.
  if (process_.running()) SyncRequest(sync_port_);
  return ReadFile(prefix_ + "/access.log");
}

uint64_t NginxServer::BytesSent() const {
  // The log format puts $body_bytes_sent first on each line for this sum: lines starting with 512
  // and 100 give 612.
  return SumLeadingNumbers(SyncedAccessLog());
}

int NginxServer::RequestCount() const {
  return CountLines(SyncedAccessLog());
}

bool NginxServer::WaitForRequestCount(int count, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The count is checked before the deadline, so even a zero timeout looks once. Each look costs a
  // sync request and a full read of the log.
  while (RequestCount() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string NginxServer::ErrorLog() const {
  return ReadFile(prefix_ + "/error.log") + ReadFile(prefix_ + "/output.log");
}

}  // namespace test_support
