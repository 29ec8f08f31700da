#pragma once

#include <string>

#include "engine/result.h"
#include "engine/transfer_error.h"

namespace quern_cli {

// One line for the user on why a download ended as it did. A resume is
// promised only when `resumable` (an index was kept for the next run).
const char* ExplainResult(quern::Result result, bool resumable = true);

// What went wrong with the request behind a failure, the way curl says it:
// the server's status ("the server answered 404 Not Found"), an untrusted
// certificate, a refused connection, a refused redirect. Empty when the
// engine recorded nothing. A proxy's 407 reads the same over http and https:
// it asked for a password, or (`proxy_credentials`: the proxy address
// carries one) refused it.
std::string ExplainTransferError(const quern::TransferError& error, bool proxy_credentials = false);

// The line that reports a failed download: what happened in words first,
// the engine's result name last, as a detail:
// "quern: the server answered 404 Not Found [FETCH_FILE_INFO_FAILED]".
std::string FailureMessage(quern::Result result, const quern::TransferError& error, bool resumable,
                           bool proxy_credentials);

}  // namespace quern_cli
