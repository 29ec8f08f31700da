/*
 * Runs squid as a child process for tests and reads back its logs. Start makes the temp folder and
 * the service name, then hands TryStart to StartWithRetry; an attempt writes the config for port_,
 * spawns squid and waits for the port. Stop ends the process before it clears shared memory. The
 * folder outlives Stop, so the logs stay readable until the next Start or destruction.
 */
#include "tests/support/squid_proxy.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <sstream>

#include "tests/support/server_fixture.h"

namespace test_support {
namespace {

constexpr const char* kSquid = "/usr/sbin/squid";
constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr const char* kUnprivileged = "nobody";

}  // namespace

SquidProxy::SquidProxy(std::vector<uint16_t> connect_ports)
    : connect_ports_(std::move(connect_ports)) {}

SquidProxy::~SquidProxy() {
  Stop();
}

std::string SquidProxy::ConfigText() const {
  const std::string p = dir_->path() + "/";
  std::ostringstream c;
  c << "http_port 127.0.0.1:" << port_ << "\n"
    << "visible_hostname localhost\n"
    << "pid_filename " << p << "squid.pid\n"
    << "cache_log " << p << "cache.log\n"
    << "logformat pelora %Ss/%>Hs %<st %rm %ru\n"
    << "access_log stdio:" << p << "access.log pelora\n"
    << "cache_store_log none\n"
    << "netdb_filename none\n"
    << "logfile_rotate 0\n"
    << "coredump_dir " << p << "\n"
    << "pinger_enable off\n"
    // Only IP addresses are ever asked for; a stray lookup stays on loopback.
    << "dns_nameservers 127.0.0.1\n"
    << "cache deny all\n"
    << "cache_mem 8 MB\n"
    << "shutdown_lifetime 0 seconds\n";
  // Same condition as the chown in Start: the folder is open to its owner only, so the user squid
  // drops to must be the one who owns it.
  if (::geteuid() == 0) {
    c << "cache_effective_user " << kUnprivileged << "\n";
  }
  // The first matching http_access rule decides. With connect_ports {4443}, CONNECT to 4443 passes
  // the deny line and is allowed from localhost, while CONNECT to 443 is refused there.
  c << "acl pelora_ports port";
  for (uint16_t port : connect_ports_) c << " " << port;
  c << "\n"
    << "http_access deny CONNECT !pelora_ports\n"
    << "http_access allow localhost\n"
    << "http_access deny all\n";
  return c.str();
}

bool SquidProxy::Start() {
  if (process_.running()) return true;
  // Replaces the folder of an earlier run, and that run's logs go with it.
  dir_ = std::make_unique<TempDir>();
  // Squid names its shared-memory segments after the service: one name per
  // instance, so parallel proxies never meet (the temp folder's unique part).
  const std::string name = std::filesystem::path(dir_->path()).filename().string();
  service_ = "pelora";
  // "pelora-test-ab12cd34" gives the service name "peloraab12cd34"; squid takes only letters and
  // digits here.
  for (char ch : name.substr(name.rfind('-') + 1)) {
    if (std::isalnum(static_cast<unsigned char>(ch))) service_ += ch;
  }
  if (::geteuid() == 0) {
    // Squid drops to this user before it opens its logs.
    const passwd* user = ::getpwnam(kUnprivileged);
    if (user == nullptr || ::chown(dir_->path().c_str(), user->pw_uid, user->pw_gid) != 0) {
      ADD_FAILURE() << "cannot hand " << dir_->path() << " to " << kUnprivileged;
      return false;
    }
  }
  return StartWithRetry(
      "squid", "Address already in use", "log",
      [this](std::string* error) { return TryStart(error); }, [this] { return ErrorLog(); });
}

bool SquidProxy::TryStart(std::string* error) {
  const std::string conf = dir_->Join("squid.conf");
  // ConfigText goes in as a callable because its text depends on port_, which is handed over by
  // address to be filled in first.
  if (!PrepareAttempt(
          {&port_}, {dir_->Join("cache.log"), dir_->Join("output.log")}, conf,
          [this] { return ConfigText(); }, error)) {
    return false;
  }
  // With -N squid does not fork into the background, so process_ holds the very process that Stop
  // has to end.
  if (!process_.Spawn({kSquid, "-N", "-n", service_, "-f", conf}, {}, dir_->Join("output.log"),
                      error)) {
    return false;
  }
  if (process_.WaitUntilAccepting({port_}, kStartTimeout, error)) return true;
  // A squid that runs but never accepted must be gone before another attempt.
  Stop();
  return false;
}

void SquidProxy::Stop() {
  // Makes a second Stop harmless, such as the destructor's after an explicit one, and keeps the
  // cleanup from running with an empty service_.
  if (!process_.running()) return;
  process_.Stop(kStopGrace);
  RemoveSharedMemory();
}

// Squid removes its segments on a clean exit; after a kill they would stay.
void SquidProxy::RemoveSharedMemory() const {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
    // A prefix test; the added "-" keeps service "pelora1" from matching the segments of
    // "pelora12".
    if (entry.path().filename().string().rfind(service_ + "-", 0) == 0) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

std::string SquidProxy::ProxyUrl() const {
  return LoopbackUrl("http", port_);
}

std::vector<std::string> SquidProxy::AccessLog() const {
  std::vector<std::string> lines;
  // No folder exists before the first Start.
  if (!dir_) return lines;
  std::istringstream log(ReadFile(dir_->Join("access.log")));
  std::string line;
  while (std::getline(log, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string SquidProxy::ErrorLog() const {
  if (!dir_) return "";
  return ReadFile(dir_->Join("cache.log")) + ReadFile(dir_->Join("output.log"));
}

}  // namespace test_support
