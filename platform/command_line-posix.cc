#include <string_view>

#include "platform/command_line.h"

namespace platform {

namespace {

std::string QuoteArgument(std::string_view arg) {
  if (arg.find(' ') == std::string_view::npos) return std::string(arg);
  // A switch keeps its name outside the quotes so that the grammar still sees
  // "-name:" and then a quoted value.
  if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
    size_t colon = arg.find(':');
    size_t space = arg.find(' ');
    if (colon != std::string_view::npos && colon < space) {
      return std::string(arg.substr(0, colon + 1)) + '"' + std::string(arg.substr(colon + 1)) + '"';
    }
  }
  return '"' + std::string(arg) + '"';
}

}  // namespace

std::string JoinCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) break;
    if (i > 0) line += ' ';
    line += QuoteArgument(argv[i]);
  }
  return line;
}

}  // namespace platform
