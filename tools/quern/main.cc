#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "tools/quern/cli_options.h"
#include "tools/quern/downloader.h"

int main(int argc, char** argv) {
  quern_cli::CliOptions options;
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::string version = std::string("quern ") + QUERN_VERSION + " (libcurl/" + curl->version +
                        (curl->ssl_version != nullptr ? std::string(" ") + curl->ssl_version : "") +
                        ")";
  quern_cli::ParseOutcome outcome = quern_cli::ParseCommandLine(argc, argv, version, &options);
  switch (outcome.status) {
    case quern_cli::ParseStatus::kExit:
      std::fputs(outcome.text.c_str(), stdout);
      return quern_cli::kExitSuccess;
    case quern_cli::ParseStatus::kFailure:
      std::fputs(outcome.text.c_str(), stderr);
      return quern_cli::kExitFailure;
    case quern_cli::ParseStatus::kRun:
      break;
  }
  return quern_cli::RunDownload(options);
}
