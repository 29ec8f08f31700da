#include "app/command_line_parser.h"

#include <utility>

namespace {

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

void CommandLineParser::Store(const std::string& name, std::string value) {
  if (name.empty()) return;
  entries_.emplace(AsciiLower(name), std::move(value));  // keeps an existing entry
}

bool CommandLineParser::Parse(const std::string& line) {
  const size_t end = line.size();
  size_t cursor = 0;
  while (cursor < end) {
    size_t mark = line.find_first_of("-/", cursor);
    if (mark == std::string::npos) break;
    const size_t name_start = mark + 1;
    if (name_start >= end) break;
    size_t stop = line.find_first_of(" :", name_start);
    if (stop == std::string::npos) {
      Store(line.substr(name_start), {});
      break;
    }
    std::string name = line.substr(name_start, stop - name_start);
    if (line[stop] == ' ' || stop + 1 == end) {
      Store(name, {});
      cursor = stop + 1;
      continue;
    }
    size_t value_start = stop + 1;
    char terminator = ' ';
    if (line[value_start] == '"') {
      ++value_start;
      terminator = '"';
    }
    size_t value_end = line.find(terminator, value_start);
    if (value_end == std::string::npos) {
      Store(name, line.substr(value_start));
      break;
    }
    Store(name, line.substr(value_start, value_end - value_start));
    cursor = value_end + 1;
  }
  return true;
}

bool CommandLineParser::Has(const std::string& name) const {
  return entries_.count(name) != 0;
}

std::string CommandLineParser::Get(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? std::string() : it->second;
}
