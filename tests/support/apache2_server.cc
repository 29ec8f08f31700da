/*
 * Writes an apache2 config into a temp folder, runs apache2 on it and reads the log files back as
 * figures for the tests. Start makes the folder, then hands TryStart to StartWithRetry; a try
 * prepares ports and config through PrepareAttempt, which is given ConfigText as a callback, and
 * then launches the process. Later calls rely on dir_ and the two port members: the URLs are built
 * from the ports, and the byte and request counts from access.log. Stop ends the process but
 * leaves dir_ set, so the logs can still be read afterwards.
 */
#include "tests/support/apache2_server.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/support/server_fixture.h"
#include "tests/support/test_pki.h"

namespace test_support {
namespace {

constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kModules = "/usr/lib/apache2/modules/";
constexpr auto kStartTimeout = std::chrono::seconds(10);

// Apache's quoted-string syntax.
constexpr auto* Quote = &QuoteConfigString;

}  // namespace

Apache2Server::Apache2Server(Options options) : options_(std::move(options)) {}

Apache2Server::~Apache2Server() {
  Stop();
}

// Needs dir_ and both ports set, so it runs inside an attempt and not before Start has made the
// folder.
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
  // Apache knows a module's directives only once it is loaded, so these lines come before
  // SSLSessionCache, RequestHeader and SSLEngine. For "ssl" the loop writes ssl_module with the
  // path /usr/lib/apache2/modules/mod_ssl.so.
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
  // Only the HTTPS port gets a virtual host; requests on the HTTP port fall to the main server,
  // and both share the DocumentRoot above.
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
  // With perm_options::add a 0700 folder becomes 0705 and its other bits stay as they are.
  if (::geteuid() == 0) {
    // The served folder itself, so that "nobody" may list and enter it.
    std::filesystem::permissions(
        options_.root, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add, ec);
  }
  return StartWithRetry(
      "apache2", "Address already in use", "error log",
      [this](std::string* error) { return TryStart(error); }, [this] { return ErrorLog(); });
}

bool Apache2Server::TryStart(std::string* error) {
  const std::string conf = dir_->Join("apache2.conf");
  if (!PrepareAttempt(
          {&http_port_, &https_port_}, {dir_->Join("error.log"), dir_->Join("output.log")}, conf,
          [this] { return ConfigText(); }, error)) {
    return false;
  }
  // -X: one process, its threads serve every connection; no detaching.
  return process_.Launch({kApache, "-X", "-f", conf}, {}, dir_->Join("output.log"),
                         {http_port_, https_port_}, kStartTimeout, error);
}

void Apache2Server::Stop() {
  process_.Stop();
}

std::string Apache2Server::HttpUrl(const std::string& path) const {
  return LoopbackUrl("http", http_port_, path);
}

std::string Apache2Server::HttpsUrl(const std::string& path) const {
  return LoopbackUrl("https", https_port_, path);
}

uint64_t Apache2Server::BytesSent() const {
  // Relies on LogFormat putting %O first on each line; another field in front would change the
  // sum.
  return SumLeadingNumbers(AccessLog());
}

int Apache2Server::RequestCount() const {
  return CountLines(AccessLog());
}

std::string Apache2Server::AccessLog() const {
  return dir_ ? ReadFile(dir_->Join("access.log")) : "";
}

std::string Apache2Server::ErrorLog() const {
  if (!dir_) return "";
  return ReadFile(dir_->Join("error.log")) + ReadFile(dir_->Join("output.log"));
}

}  // namespace test_support
