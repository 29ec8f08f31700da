#include "tests/support/apache2_server.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/support/test_pki.h"

namespace test_support {
namespace {

constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kModules = "/usr/lib/apache2/modules/";
constexpr auto kStartTimeout = std::chrono::seconds(10);

// Apache's quoted-string syntax.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Apache2Server::Apache2Server(Options options) : options_(std::move(options)) {}

Apache2Server::~Apache2Server() {
  Stop();
}

std::string Apache2Server::ConfigText() const {
  const TestPki& pki = TestPki::Get();
  const std::string p = dir_->path() + "/";
  std::ostringstream c;
  c << "ServerRoot " << Quote(dir_->path()) << "\n"
    << "DefaultRuntimeDir " << Quote(p + "run") << "\n"
    << "PidFile " << Quote(p + "run/apache2.pid") << "\n"
    << "ServerName localhost\n"
    << "Listen 127.0.0.1:" << http_port_ << "\n"
    << "Listen 127.0.0.1:" << https_port_ << "\n";
  for (const char* module :
       {"mpm_event", "authz_core", "mime", "dir", "headers", "socache_shmcb", "ssl"}) {
    c << "LoadModule " << module << "_module "
      << Quote(std::string(kModules) + "mod_" + module + ".so") << "\n";
  }
  // Root may not serve pages: apache refuses to, so it drops to nobody.
  if (::geteuid() == 0) c << "User nobody\nGroup nogroup\n";
  c << "ErrorLog " << Quote(p + "error.log") << "\n"
    << "LogLevel info\n"
    << "LogFormat \"%O %>s \\\"%r\\\" \\\"%{Range}i\\\"\" pelora\n"
    << "CustomLog " << Quote(p + "access.log")
    << " pelora\n"
    // No system mime.types: every file goes out without a guessed type.
    << "TypesConfig /dev/null\n"
    << "KeepAliveTimeout 15\n"
    << "MaxKeepAliveRequests 0\n"
    << "SSLSessionCache " << Quote("shmcb:" + p + "run/ssl_scache(512000)") << "\n"
    << "DocumentRoot " << Quote(options_.root) << "\n"
    << "<Directory />\n  Require all denied\n  AllowOverride None\n</Directory>\n"
    << "<Directory " << Quote(options_.root) << ">\n  Require all granted\n</Directory>\n";
  if (!options_.ranges) {
    c << "RequestHeader unset Range early\n"
      << "Header unset Accept-Ranges\n";
  }
  c << "<VirtualHost 127.0.0.1:" << https_port_ << ">\n"
    << "  SSLEngine on\n"
    << "  SSLCertificateFile " << Quote(pki.server_cert) << "\n"
    << "  SSLCertificateKeyFile " << Quote(pki.server_key) << "\n"
    << "</VirtualHost>\n";
  return c.str();
}

bool Apache2Server::Start() {
  if (process_.running()) return true;
  dir_ = std::make_unique<TempDir>();
  std::error_code ec;
  std::filesystem::create_directories(dir_->Join("run"), ec);
  if (::geteuid() == 0) {
    // The served folder itself, so that "nobody" may list and enter it.
    std::filesystem::permissions(
        options_.root, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add, ec);
  }
  std::string error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (TryStart(&error)) return true;
    if (ErrorLog().find("Address already in use") == std::string::npos) break;
  }
  ADD_FAILURE() << "apache2 did not start: " << error << "\nerror log:\n" << ErrorLog();
  return false;
}

bool Apache2Server::TryStart(std::string* error) {
  if (!PickFreePorts({&http_port_, &https_port_})) {
    *error = "no free loopback ports";
    return false;
  }
  const std::string conf = dir_->Join("apache2.conf");
  std::filesystem::remove(dir_->Join("error.log"));
  std::filesystem::remove(dir_->Join("output.log"));
  if (!WriteFile(conf, ConfigText())) {
    *error = "cannot write " + conf;
    return false;
  }
  // -X: one process, its threads serve every connection; no detaching.
  if (!process_.Spawn({kApache, "-X", "-f", conf}, {}, dir_->Join("output.log"), error)) {
    return false;
  }
  if (process_.WaitUntilAccepting({http_port_, https_port_}, kStartTimeout, error)) return true;
  process_.Stop();
  return false;
}

void Apache2Server::Stop() {
  process_.Stop();
}

std::string Apache2Server::HttpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

std::string Apache2Server::HttpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}

uint64_t Apache2Server::BytesSent() const {
  if (!dir_) return 0;
  std::istringstream log(ReadFile(dir_->Join("access.log")));
  uint64_t total = 0;
  std::string line;
  while (std::getline(log, line)) total += std::strtoull(line.c_str(), nullptr, 10);
  return total;
}

int Apache2Server::RequestCount() const {
  if (!dir_) return 0;
  std::istringstream log(ReadFile(dir_->Join("access.log")));
  int count = 0;
  std::string line;
  while (std::getline(log, line)) ++count;
  return count;
}

std::string Apache2Server::AccessLog() const {
  return dir_ ? ReadFile(dir_->Join("access.log")) : "";
}

std::string Apache2Server::ErrorLog() const {
  if (!dir_) return "";
  return ReadFile(dir_->Join("error.log")) + ReadFile(dir_->Join("output.log"));
}

}  // namespace test_support
