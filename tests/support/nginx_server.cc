#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/test_pki.h"

namespace test_support {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(10);

int LoopbackSocket(uint16_t port, bool do_bind) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  int rc = do_bind ? ::bind(fd, sa, sizeof addr) : ::connect(fd, sa, sizeof addr);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Distinct ports the kernel just reported free. Another process may still take one
// before nginx binds it; Start retries when that happens.
bool PickPorts(std::initializer_list<uint16_t*> ports) {
  std::vector<int> fds;
  bool ok = true;
  for (uint16_t* port : ports) {
    int fd = LoopbackSocket(0, true);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ok = ok && fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    *port = ntohs(addr.sin_port);
    if (fd >= 0) fds.push_back(fd);
  }
  for (int fd : fds) ::close(fd);
  return ok;
}

// One request to nginx's private sync server, read to the end.
void SyncRequest(uint16_t port) {
  int fd = LoopbackSocket(port, false);
  if (fd < 0) return;
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const char request[] = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
  if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) > 0) {
    char buf[512];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  ::close(fd);
}

bool Accepts(uint16_t port) {
  int fd = LoopbackSocket(port, false);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// nginx's string syntax: double quotes, with backslash escapes.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

NginxServer::NginxServer(Options options) : options_(std::move(options)) {}

NginxServer::~NginxServer() {
  Stop();
}

std::string NginxServer::ConfigText() const {
  const TestPki& pki = TestPki::Get();
  const std::string p = prefix_ + "/";
  std::ostringstream c;
  // Root: workers must read test files under private temp folders.
  if (::geteuid() == 0) c << "user root root;\n";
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
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    c << "  " << temp << "_temp_path " << Quote(p + temp + "_temp") << ";\n";
  }
  c << "  sendfile on;\n";
  std::ostringstream common;
  common << "    server_name localhost;\n"
         << "    root " << Quote(options_.root.empty() ? p + "www" : options_.root) << ";\n";
  if (!options_.ranges) common << "    max_ranges 0;\n";
  if (options_.limit_rate > 0) common << "    limit_rate " << options_.limit_rate << ";\n";
  common << options_.extra_server_conf << "\n";
  c << "  server {\n"
    << "    listen 127.0.0.1:" << http_port_ << ";\n"
    << common.str() << "  }\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << https_port_ << " ssl;\n"
    << "    ssl_certificate " << Quote(pki.server_cert) << ";\n"
    << "    ssl_certificate_key " << Quote(pki.server_key) << ";\n"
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
  if (pid_ > 0) return true;
  dir_ = std::make_unique<TempDir>();
  prefix_ = dir_->path();
  std::error_code ec;
  std::filesystem::create_directories(prefix_ + "/www", ec);
  std::string error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (TryStart(&error)) return true;
    // Only a port taken between picking and binding is worth another try.
    if (ErrorLog().find("Address already in use") == std::string::npos) break;
  }
  ADD_FAILURE() << "nginx did not start: " << error << "\nerror log:\n" << ErrorLog();
  return false;
}

bool NginxServer::TryStart(std::string* error) {
  if (!PickPorts({&http_port_, &https_port_, &sync_port_})) {
    *error = "no free loopback ports";
    return false;
  }
  const std::string conf = prefix_ + "/nginx.conf";
  std::filesystem::remove(prefix_ + "/error.log");
  if (!WriteFile(conf, ConfigText())) {
    *error = "cannot write " + conf;
    return false;
  }
  std::string prefix_arg = prefix_ + "/";
  std::string error_log = prefix_ + "/error.log";
  const char* argv[] = {kNginx,       "-p", prefix_arg.c_str(), "-c",
                        conf.c_str(), "-e", error_log.c_str(),  nullptr};
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. Its own process group lets Stop
    // reach the workers too; the death signal stops nginx when a test process is killed.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(kNginx, const_cast<char* const*>(argv));
    ::_exit(127);
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "nginx exited with status " + std::to_string(status);
      return false;
    }
    if (Accepts(http_port_) && Accepts(https_port_) && Accepts(sync_port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *error = "nginx did not accept connections in time";
  Stop();
  return false;
}

void NginxServer::Stop() {
  if (pid_ <= 0) return;
  // SIGTERM is nginx's fast shutdown: open connections (even rate-limited ones) are dropped.
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // The master is not yet reaped, so its group id still names only nginx processes.
      ::kill(-pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

std::string NginxServer::HttpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

std::string NginxServer::HttpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}

std::string NginxServer::SyncedAccessLog() const {
  if (pid_ > 0) SyncRequest(sync_port_);
  return ReadFile(prefix_ + "/access.log");
}

uint64_t NginxServer::BytesSent() const {
  std::istringstream log(SyncedAccessLog());
  uint64_t total = 0;
  std::string line;
  while (std::getline(log, line)) total += std::strtoull(line.c_str(), nullptr, 10);
  return total;
}

int NginxServer::RequestCount() const {
  std::istringstream log(SyncedAccessLog());
  int count = 0;
  std::string line;
  while (std::getline(log, line)) ++count;
  return count;
}

bool NginxServer::WaitForRequestCount(int count, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (RequestCount() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string NginxServer::ErrorLog() const {
  return ReadFile(prefix_ + "/error.log");
}

}  // namespace test_support
