/*
 * Runs caddy on a generated Caddyfile and answers questions about its traffic from the JSON access
 * log. Start makes a fresh temp folder and lets StartWithRetry call TryStart, which prepares ports
 * and config through PrepareAttempt and launches the process with its home folders pointed into
 * that folder. BytesSent, RequestCount and Protocols read the log file anew through
 * ForEachLogEntry, so their results can grow between calls. They need dir_, which Start sets and
 * Stop leaves in place: before the first Start they give zero or an empty list, after Stop the
 * last run's figures.
 */
#include "tests/support/caddy_server.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/server_fixture.h"
#include "tests/support/test_pki.h"

namespace test_support {
namespace {

constexpr const char* kCaddy = "/usr/bin/caddy";
constexpr auto kStartTimeout = std::chrono::seconds(10);

// A Caddyfile token in double quotes.
constexpr auto* Quote = &QuoteConfigString;

// Calls `each` with every complete JSON line of caddy's access log.
template <typename Each>
void ForEachLogEntry(const std::string& path, Each each) {
  std::istringstream log(ReadFile(path));
  std::string line;
  while (std::getline(log, line)) {
    // The false turns off exceptions: a line cut short, such as one caddy is still writing, comes
    // back discarded and is skipped instead of ending the test.
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry.is_object()) each(entry);
  }
}

}  // namespace

CaddyServer::CaddyServer(Options options) : options_(std::move(options)) {}

CaddyServer::~CaddyServer() {
  Stop();
}

std::string CaddyServer::ConfigText() const {
  const TestPki& pki = TestPki::Get();
  std::ostringstream c;
  // With auto_https off caddy neither manages certificates nor opens a redirect listener on
  // http_port; the tls line below supplies the certificate instead.
  c << "{\n"
    << "\tadmin off\n"
    << "\tauto_https off\n"
    << "\tskip_install_trust\n"
    << "\thttp_port " << http_port_ << "\n"
    << "\thttps_port " << https_port_ << "\n"
    << "\tstorage file_system {\n\t\troot " << Quote(dir_->Join("storage")) << "\n\t}\n"
    << "\tlog {\n\t\toutput file " << Quote(dir_->Join("caddy.log"))
    << "\n\t\tlevel INFO\n\t}\n"
    // HTTP/3 would add a UDP listener on every interface.
    << "\tservers {\n\t\tprotocols h1 h2\n\t}\n"
    << "}\n"
    << "https://127.0.0.1:" << https_port_ << " {\n"
    << "\tbind 127.0.0.1\n"
    << "\ttls " << Quote(pki.server_cert) << " " << Quote(pki.server_key) << "\n"
    << "\troot * " << Quote(options_.root) << "\n"
    << "\tfile_server\n"
    << "\tlog {\n\t\toutput file " << Quote(dir_->Join("access.log")) << "\n"
    << "\t\tformat json\n\t}\n"
    << "}\n";
  return c.str();
}

bool CaddyServer::Start() {
  if (process_.running()) return true;
  dir_ = std::make_unique<TempDir>();
  return StartWithRetry(
      "caddy", "address already in use", "log",
      [this](std::string* error) { return TryStart(error); }, [this] { return ErrorLog(); });
}

bool CaddyServer::TryStart(std::string* error) {
  const std::string conf = dir_->Join("Caddyfile");
  if (!PrepareAttempt(
          {&https_port_, &http_port_}, {dir_->Join("caddy.log"), dir_->Join("output.log")}, conf,
          [this] { return ConfigText(); }, error)) {
    return false;
  }
  // Caddy keeps certificates, an autosaved config and trust-store state under
  // these folders: all of it stays in the temp folder.
  const std::vector<std::string> env = {
      "HOME=" + dir_->path(), "XDG_CONFIG_HOME=" + dir_->Join("config"),
      "XDG_DATA_HOME=" + dir_->Join("data"), "XDG_CACHE_HOME=" + dir_->Join("cache")};
  // Only the HTTPS port is waited for; nothing listens on http_port_, so a wait for it could not
  // succeed.
  return process_.Launch({kCaddy, "run", "--config", conf, "--adapter", "caddyfile"}, env,
                         dir_->Join("output.log"), {https_port_}, kStartTimeout, error);
}

void CaddyServer::Stop() {
  process_.Stop();
}

std::string CaddyServer::HttpsUrl(const std::string& path) const {
  return LoopbackUrl("https", https_port_, path);
}

uint64_t CaddyServer::BytesSent() const {
  uint64_t total = 0;
  if (!dir_) return total;
  ForEachLogEntry(dir_->Join("access.log"), [&](const nlohmann::json& entry) {
    // Entries without an unsigned "size" add nothing; sizes 100 and 50 give 150.
    if (entry.contains("size") && entry["size"].is_number_unsigned()) {
      total += entry["size"].get<uint64_t>();
    }
  });
  return total;
}

int CaddyServer::RequestCount() const {
  int count = 0;
  if (!dir_) return count;
  ForEachLogEntry(dir_->Join("access.log"), [&](const nlohmann::json&) { ++count; });
  return count;
}

std::vector<std::string> CaddyServer::Protocols() const {
  std::vector<std::string> out;
  if (!dir_) return out;
  ForEachLogEntry(dir_->Join("access.log"), [&](const nlohmann::json& entry) {
    const auto request = entry.find("request");
    if (request == entry.end() || !request->is_object()) return;
    const auto proto = request->find("proto");
    // A missing or non-text proto still adds an empty string, so the list keeps one element per
    // request object, in log order.
    out.push_back(proto != request->end() && proto->is_string() ? proto->get<std::string>() : "");
  });
  return out;
}

std::string CaddyServer::ErrorLog() const {
  if (!dir_) return "";
  return ReadFile(dir_->Join("caddy.log")) + ReadFile(dir_->Join("output.log"));
}

}  // namespace test_support
