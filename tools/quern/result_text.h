#pragma once

#include <string>

#include "engine/result.h"
#include "engine/transfer_error.h"

namespace quern_cli {

// One line for the user on why a download ended as it did.
const char* ExplainResult(quern::Result result);

// What went wrong with the request behind a failure, the way curl says it:
// the server's status ("the server answered 404 Not Found"), an untrusted
// certificate, a refused connection, a refused redirect. Empty when the
// engine recorded nothing.
std::string ExplainTransferError(const quern::TransferError& error);

}  // namespace quern_cli
