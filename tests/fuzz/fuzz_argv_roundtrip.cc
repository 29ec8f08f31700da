// The command line rebuilt from an argument vector reads back, through the
// installer's switch grammar, as the switches the vector holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line_parser.h"
#include "platform/command_line.h"
#include "tests/support/argv_switches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Arguments are the input split at NUL bytes (argv cannot hold one).
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const std::string line = platform::JoinCommandLine(static_cast<int>(argv.size()), argv.data());
  CommandLineParser parser;
  parser.Parse(line);
  if (parser.entries() != test_support::SwitchesOf(args)) std::abort();
  return 0;
}
