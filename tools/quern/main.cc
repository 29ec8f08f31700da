/*
 * Entry point of the command line tool: turns the arguments into options, gathers the addresses to
 * download and hands both to RunDownloads, whose status becomes that of the process. Help and
 * usage errors end the run before any download starts.
 */
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/program_arguments.h"
#include "tools/quern/cli_options.h"
#include "tools/quern/downloader.h"

namespace {

// The text of an -i list; false when it cannot be read.
bool ReadUrlListText(const std::string& name, std::string* text) {
  // The name "-" reads standard input. Other names are taken as UTF-8 through u8string, since a
  // plain char path would be read in the system's code page on Windows.
  std::ifstream file;
  std::istream* in = &std::cin;
  if (name != "-") {
    file.open(std::filesystem::path(std::u8string(name.begin(), name.end())), std::ios::binary);
    if (!file) return false;
    in = &file;
  }
  char buffer[4096];
  // The last block is usually shorter than the buffer: read then reports failure, but gcount still
  // tells how many bytes arrived.
  while (in->read(buffer, sizeof buffer) || in->gcount() > 0) {
    text->append(buffer, static_cast<size_t>(in->gcount()));
  }
  // Reaching the end sets failbit as well, so badbit alone marks a real read error.
  return !in->bad();
}

}  // namespace

int main(int argc, char** argv) {
  // UTF-8 from here on, whatever the system handed main.
  const std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  // These point into `arguments`, which must stay unchanged while they are in use.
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
      return quern_cli::kExitUsage;
    case quern_cli::ParseStatus::kRun:
      break;
  }
  // Addresses from the command line come first, those of the list after them.
  std::vector<std::string> urls = options.urls;
  if (!options.input_file.empty()) {
    std::string text;
    if (!ReadUrlListText(options.input_file, &text)) {
      platform::WriteText(stderr, quern_cli::UsageError("-i: cannot read " + options.input_file));
      return quern_cli::kExitUsage;
    }
    for (std::string& url : quern_cli::ParseUrlList(text)) urls.push_back(std::move(url));
  }
  return quern_cli::RunDownloads(options, urls);
}
