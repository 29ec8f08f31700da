/*
 * Decides on the first call whether diagnostics are on and keeps the answer; only the exact value
 * "1" counts.
 */
#include "platform/debug_output.h"

#include <cstdlib>
#include <cstring>

namespace platform {

bool DebugOutputEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("PELORA_DEBUG");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

}  // namespace platform
