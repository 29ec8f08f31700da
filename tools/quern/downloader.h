#pragma once

#include "tools/quern/cli_options.h"

namespace quern_cli {

// Exit statuses of `quern`.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitInterrupted = 130;

// Runs one download as the options ask, on the engine's facade: progress on
// stderr, SIGINT and SIGTERM stop it (resumable), the result decides the exit
// status. Calls quern::GlobalInit itself.
int RunDownload(const CliOptions& options);

}  // namespace quern_cli
