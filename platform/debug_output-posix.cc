/*
 * Sends diagnostic text straight to the stderr descriptor, past stdio's buffer, when the switch is
 * on.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/file.h"

namespace platform {

bool DebugOutputEnabled() {
  // Initialised once, even with several threads calling; later changes to the environment go
  // unnoticed.
  static const bool enabled = [] {
    const char* value = std::getenv("PELORA_DEBUG");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

void WriteDebugOutput(std::string_view text) {
  if (!DebugOutputEnabled()) return;
  WriteAll(STDERR_FILENO, text);
}

}  // namespace platform
