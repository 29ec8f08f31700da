// The installer's command line.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/command_line_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  CommandLineParser parser;
  if (!parser.Parse(line)) std::abort();
  for (const auto& [name, value] : parser.entries()) {
    // Names are stored lower-cased and can be looked up again.
    for (char c : name) {
      if (c >= 'A' && c <= 'Z') std::abort();
    }
    if (!parser.Has(name) || parser.Get(name) != value) std::abort();
  }
  return 0;
}
