#include "platform/command_line.h"

#include <string_view>

namespace platform {

namespace {

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';  // "" stands for one quote inside quotes
  }
  return quoted + '"';
}

// The argument as a switch of the grammar, or empty when it cannot be one.
std::string AsSwitch(std::string_view arg) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return {};
  const size_t colon = arg.find(':');
  const std::string_view name =
      arg.substr(1, colon == std::string_view::npos ? arg.npos : colon - 1);
  // The grammar ends a name at a space: such an argument is no switch.
  if (name.find(' ') != std::string_view::npos) return {};
  if (colon == std::string_view::npos) return std::string(arg);
  const std::string_view value = arg.substr(colon + 1);
  if (value.find(' ') == std::string_view::npos && (value.empty() || value[0] != '"')) {
    return std::string(arg);
  }
  return std::string(arg.substr(0, colon + 1)) + Quoted(value);
}

std::string AsPlainArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \"-/") == std::string_view::npos) {
    return std::string(arg);
  }
  return Quoted(arg);
}

}  // namespace

std::string JoinCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) break;
    if (i > 0) line += ' ';
    std::string as_switch = i > 0 ? AsSwitch(argv[i]) : std::string();
    line += as_switch.empty() ? AsPlainArgument(argv[i]) : as_switch;
  }
  return line;
}

}  // namespace platform
