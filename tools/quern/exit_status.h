#pragma once

#include "engine/result.h"
#include "engine/transfer_error.h"

namespace quern_cli {

// Exit statuses of `quern`, by the class of what went wrong (--help and the
// man page list them; scripts branch on them).
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // anything not below
constexpr int kExitUsage = 2;
constexpr int kExitFileSystem = 3;
constexpr int kExitNetwork = 4;
constexpr int kExitTls = 5;
constexpr int kExitHttpStatus = 6;
constexpr int kExitDiskFull = 7;
constexpr int kExitDigest = 8;
constexpr int kExitInterrupted = 130;

// The status for a download that ended with `result`, its last failed
// request being `error`.
int ExitStatusFor(quern::Result result, const quern::TransferError& error);

}  // namespace quern_cli
