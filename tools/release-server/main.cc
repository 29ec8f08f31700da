// pelora-release-server: the local release service (see release_server.h).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "platform/signal_watcher.h"
#include "tools/release-server/release_server.h"

namespace {

constexpr char kUsage[] =
    "usage: pelora-release-server --cert FILE --key FILE --releases FILE --packages DIR\n"
    "                             --reports FILE [--host ADDR] [--port N] [--port-file FILE]\n"
    "                             [--rate BYTES_PER_SECOND] [--signing-key PEM] [--verbose]\n"
    "Local release service for the Pelora installer over HTTPS: /api/version answers per\n"
    "channel from the releases file, /api/collect appends each report as one JSON line to\n"
    "the reports file, /packages/<name> serves the package folder with byte ranges.\n"
    "--port 0 (the default) picks a free port; --port-file receives it once listening.\n"
    "--signing-key: an Ed25519 private key (PEM); every answer then carries the package's\n"
    "\"sha256\" and its \"signature\" over \"pelora-package-v1\\n<sha256>\\n<newVer>\\n\".\n";

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> values;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--verbose") {
      verbose = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
      std::cerr << "pelora-release-server: unexpected argument " << arg << '\n' << kUsage;
      return 2;
    }
    values[arg.substr(2)] = argv[++i];
  }
  for (const char* required : {"cert", "key", "releases", "packages", "reports"}) {
    if (values[required].empty()) {
      std::cerr << "pelora-release-server: --" << required << " is required\n" << kUsage;
      return 2;
    }
  }
  release_server::ReleaseServer::Options options;
  options.cert_file = values["cert"];
  options.key_file = values["key"];
  options.releases_file = values["releases"];
  options.packages_dir = values["packages"];
  options.reports_file = values["reports"];
  if (!values["host"].empty()) options.host = values["host"];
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
      std::ofstream out(partial);
      out << server.port() << '\n';
    }
    std::rename(partial.c_str(), port_file.c_str());
  }
  std::cerr << "pelora-release-server: listening on " << server.BaseUrl() << '\n';
  platform::SignalWatcher watcher([&server](int) { server.Stop(); });
  return server.Serve() ? 0 : 1;
}
