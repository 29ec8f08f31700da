/*
 * Sends debug text straight to standard error, only while DebugOutputEnabled() holds.
 */
#include <unistd.h>

#include "platform/debug_output.h"
#include "platform/file.h"

namespace platform {

void WriteDebugOutput(std::string_view text) {
  if (!DebugOutputEnabled()) return;
  WriteAll(STDERR_FILENO, text);
}

}  // namespace platform
