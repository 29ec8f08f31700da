#pragma once

#include "engine/result.h"

namespace quern_cli {

// One line for the user on why a download ended as it did.
const char* ExplainResult(quern::Result result);

}  // namespace quern_cli
