#pragma once

#include <string>
#include <vector>

#include "tools/quern/cli_options.h"

namespace quern_cli {

// One file to download.
struct DownloadJob {
  std::string url;
  std::string target;  // the file's path, in the system's own form
};

// The jobs for `urls` as the options place them: -o naming a file is that
// file (under -d when relative); -o naming an existing folder, or -d, is the
// folder for each URL's default name. Empty text, or the usage error that
// makes the run impossible (-o naming one file for several URLs).
std::string PlanDownloads(const CliOptions& options, const std::vector<std::string>& urls,
                          std::vector<DownloadJob>* jobs);

// Whether `path` names an existing folder (a link to one included).
bool IsExistingFolder(const std::string& path);

}  // namespace quern_cli
