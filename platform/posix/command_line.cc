/*
 * Hands the arguments to JoinCommandLine unchanged and returns its result.
 */
#include "platform/command_line.h"

namespace platform {

std::string ProcessCommandLine(int argc, const char* const* argv) {
  return JoinCommandLine(argc, argv);
}

}  // namespace platform
