// pelora-release-server: the local release service (see release_server.h).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/signal_watcher.h"
#include "tools/release-server/release_server.h"

namespace {

constexpr char kServeUsage[] =
    "usage: pelora-release-server --cert FILE --key FILE --releases FILE --packages DIR\n"
    "                             --reports FILE [--host ADDR] [--port N] [--port-file FILE]\n"
    "                             [--rate BYTES_PER_SECOND] [--signing-key PEM] [--verbose]\n"
    "Local release service for the Pelora installer over HTTPS: /api/version answers per\n"
    "channel from the releases file, /api/collect appends each report as one JSON line to\n"
    "the reports file, /packages/<name> serves the package folder with byte ranges.\n"
    "--port 0 (the default) picks a free port; --port-file receives it once listening.\n"
    "Signed channels of the releases file are served as they stand; the service needs no key.\n"
    "--signing-key (the demo only): an Ed25519 private key (PEM) that signs unsigned\n"
    "channels on the fly, valid for 7 days.\n"
    "See docs/release-service.md for the protocol and for running it in production.\n";

constexpr char kSignUsage[] =
    "usage: pelora-release-server sign --releases FILE --packages DIR --signing-key PEM\n"
    "                             [--valid-days N | --expires YYYY-MM-DDTHH:MM:SSZ]\n"
    "                             [--channel NAME]...\n"
    "The maker's offline step: writes each channel's (or each named channel's) package\n"
    "\"sha256\", \"expires\" (default: 7 days from now) and \"signature\" over\n"
    "\"pelora-package-v2\\n<sha256>\\n<newVer>\\n<channel>\\n<expires>\\n\" into the releases "
    "file. A signature valid for more than 30 days draws a warning.\n";

// A signed answer can be replayed until it expires, holding installers on an
// old release: a week, re-signed as releases go out; beyond a month, a warning.
constexpr long kDefaultValidDays = 7;
constexpr long kWarnValidDays = 30;

// Settles the options and one expiry text first, then hands all file work to SignReleases. Returns
// 2 for a bad command line, 1 when signing fails and 0 on success or after --help.
int Sign(int argc, char** argv) {
  std::map<std::string, std::string> values;
  std::vector<std::string> channels;
  // argv[1] is the word "sign" itself, so the options start at 2.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kSignUsage;
      return 0;
    }
    // rfind with position 0 is a prefix test. The second half guarantees that argv[++i] below has
    // a value to take, so a trailing "--channel" ends here.
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
      std::cerr << "pelora-release-server sign: unexpected argument " << arg << '\n' << kSignUsage;
      return 2;
    }
    if (arg == "--channel") {
      // The one option that adds up when repeated; for the others the last value wins. An empty
      // list means every channel to SignReleases.
      channels.push_back(argv[++i]);
    } else {
      values[arg.substr(2)] = argv[++i];
    }
  }
  for (const char* required : {"releases", "packages", "signing-key"}) {
    // operator[] yields an empty string for an absent key, so an option left out and one given as
    // "" are refused alike.
    if (values[required].empty()) {
      std::cerr << "pelora-release-server sign: --" << required << " is required\n" << kSignUsage;
      return 2;
    }
  }
  std::string expires = values["expires"];
  // The fixed width this pattern demands is what lets the warning below compare the texts
  // character by character.
  if (!expires.empty() &&
      !std::regex_match(expires,
                        std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"))) {
    std::cerr << "pelora-release-server sign: --expires takes YYYY-MM-DDTHH:MM:SSZ (UTC)\n";
    return 2;
  }
  // --valid-days counts only when --expires is absent.
  if (expires.empty()) {
    long days = kDefaultValidDays;
    if (!values["valid-days"].empty()) {
      char* end = nullptr;
      days = std::strtol(values["valid-days"].c_str(), &end, 10);
      // A non-zero *end means text was left after the number, as in "30x". The upper bound also
      // keeps the sum of seconds below small: 3650 days are 315360000 seconds.
      if (*end != '\0' || days <= 0 || days > 3650) {
        std::cerr << "pelora-release-server sign: --valid-days takes 1 to 3650\n";
        return 2;
      }
    }
    expires = release_server::Rfc3339Utc(std::time(nullptr) + days * 24 * 3600);
  }
  // The same test for --expires: RFC 3339 UTC texts compare as times.
  if (expires > release_server::Rfc3339Utc(std::time(nullptr) + kWarnValidDays * 24 * 3600)) {
    // Only a warning, signing goes on. With --valid-days 30 the limit is taken no earlier than the
    // expiry, so the two are equal at most and nothing is printed; 31 draws the warning.
    std::cerr << "pelora-release-server sign: warning: valid until " << expires << ", more than "
              << kWarnValidDays
              << " days; until then anyone can serve this release in place of a newer one\n";
  }
  std::vector<std::string> done;
  std::string error;
  if (!release_server::SignReleases(values["releases"], values["packages"], values["signing-key"],
                                    expires, channels, &done, &error)) {
    std::cerr << "pelora-release-server sign: " << error << '\n';
    return 1;
  }
  // Reached only when the releases file has been replaced, so no channel is reported as signed
  // after a failure.
  for (const std::string& channel : done) {
    std::cout << "signed " << channel << " until " << expires << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // "sign" selects the offline step only as the first argument; anywhere else it is parsed as a
  // serve option or its value.
  if (argc > 1 && std::string(argv[1]) == "sign") return Sign(argc, argv);
  std::map<std::string, std::string> values;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kServeUsage << '\n' << kSignUsage;
      return 0;
    }
    // Must come before the pair handling below, which would take the next argument as the value of
    // --verbose.
    if (arg == "--verbose") {
      verbose = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
      std::cerr << "pelora-release-server: unexpected argument " << arg << '\n' << kServeUsage;
      return 2;
    }
    values[arg.substr(2)] = argv[++i];
  }
  for (const char* required : {"cert", "key", "releases", "packages", "reports"}) {
    if (values[required].empty()) {
      std::cerr << "pelora-release-server: --" << required << " is required\n" << kServeUsage;
      return 2;
    }
  }
  release_server::ReleaseServer::Options options;
  options.cert_file = values["cert"];
  options.key_file = values["key"];
  options.releases_file = values["releases"];
  options.packages_dir = values["packages"];
  options.reports_file = values["reports"];
  // Copied only when given, so the default in Options stands otherwise.
  if (!values["host"].empty()) options.host = values["host"];
  // Without --port this is atoi of an empty string, 0, which makes Bind pick a free port. A
  // missing --rate likewise gives 0, which ServePackage takes as no limit.
  options.port = std::atoi(values["port"].c_str());
  options.rate = std::strtoull(values["rate"].c_str(), nullptr, 10);
  options.signing_key_file = values["signing-key"];
  options.verbose = verbose;

  release_server::ReleaseServer server(options);
  std::string error;
  if (!server.Bind(&error)) {
    std::cerr << "pelora-release-server: " << error << '\n';
    return 1;
  }
  const std::string& port_file = values["port-file"];
  if (!port_file.empty()) {
    // Written aside and renamed, so a reader never sees half a number.
    std::string partial = port_file + ".part";
    {
      // The inner scope closes the stream, and so writes out its buffer, before the rename. The
      // port is known only after Bind, which is why the file is written here.
      std::ofstream out(partial);
      out << server.port() << '\n';
    }
    std::rename(partial.c_str(), port_file.c_str());
  }
  std::cerr << "pelora-release-server: listening on " << server.BaseUrl() << '\n';
  // The callback holds a reference to server. The watcher is declared later and therefore
  // destroyed first, so the reference never outlives the server.
  platform::SignalWatcher watcher([&server](int) { server.Stop(); });
  // Blocks here until the server stops; Stop from the watcher's callback is what ends a normal
  // run.
  return server.Serve() ? 0 : 1;
}
