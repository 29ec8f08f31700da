/*
 * Copies the arguments into strings and joins them with spaces. No quotes are added, so "a b" and
 * "c" read the same as "a", "b" and "c".
 */
#include "platform/program_arguments.h"

namespace platform {

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  // Stops at argc or at the first null pointer, whichever comes first; a null argv gives an empty
  // list.
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    arguments.emplace_back(argv[i]);
  }
  return arguments;
}

std::string ProgramCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (const std::string& argument : ProgramArguments(argc, argv)) {
    if (!line.empty()) line += ' ';
    line += argument;
  }
  return line;
}

}  // namespace platform
