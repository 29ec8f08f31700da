#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/program_arguments.h"
#include "tools/quern/cli_options.h"
#include "tools/quern/downloader.h"

int main(int argc, char** argv) {
  // UTF-8 from here on, whatever the system handed main.
  const std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  quern_cli::CliOptions options;
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::string version = std::string("quern ") + QUERN_VERSION + " (libcurl/" + curl->version +
                        (curl->ssl_version != nullptr ? std::string(" ") + curl->ssl_version : "") +
                        ")";
  quern_cli::ParseOutcome outcome = quern_cli::ParseCommandLine(static_cast<int>(pointers.size()),
                                                                pointers.data(), version, &options);
  switch (outcome.status) {
    case quern_cli::ParseStatus::kExit:
      platform::WriteText(stdout, outcome.text);
      return quern_cli::kExitSuccess;
    case quern_cli::ParseStatus::kFailure:
      platform::WriteText(stderr, outcome.text);
      return quern_cli::kExitFailure;
    case quern_cli::ParseStatus::kRun:
      break;
  }
  return quern_cli::RunDownload(options);
}
