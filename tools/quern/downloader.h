#pragma once

#include <string>
#include <vector>

#include "tools/quern/cli_options.h"
#include "tools/quern/exit_status.h"

namespace quern_cli {

// Runs the downloads of `urls` one after the other as the options ask, on
// the engine's facade: progress on stderr, SIGINT and SIGTERM stop the run
// (resumable). The status is that of the first download that failed, or of
// the interruption. Calls quern::GlobalInit itself.
int RunDownloads(const CliOptions& options, const std::vector<std::string>& urls);

}  // namespace quern_cli
