#pragma once

// What an argument vector says in the installer's switch grammar, read
// straight from the vector: the reference the rebuilt command line must
// read back as (the table test and the round-trip fuzz target).
#include <map>
#include <string>
#include <vector>

namespace test_support {

// argv[0] is the program and never a switch. Every later argument that
// starts with '-' or '/' and has a name (up to its first ':') without a
// space is a switch: name -> value (after the ':', empty without one); names
// lower-cased in ASCII, the first occurrence of a name wins, empty names are
// dropped. Every other argument says nothing.
inline std::map<std::string, std::string> SwitchesOf(const std::vector<std::string>& argv) {
  std::map<std::string, std::string> table;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) continue;
    const size_t colon = arg.find(':');
    std::string name = arg.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
    if (name.empty() || name.find(' ') != std::string::npos) continue;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    table.emplace(name, colon == std::string::npos ? std::string() : arg.substr(colon + 1));
  }
  return table;
}

}  // namespace test_support
