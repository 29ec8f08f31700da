/*
 * Copies argv byte for byte, stopping at argc or the first null; a null argv gives an empty list.
 */
#include "platform/program_arguments.h"

namespace platform {

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    arguments.emplace_back(argv[i]);
  }
  return arguments;
}

}  // namespace platform
