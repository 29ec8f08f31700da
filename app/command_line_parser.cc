#include "app/command_line_parser.h"

#include <utility>

#include "common/text.h"

namespace {

// Reads a quoted text from `start` (just after the opening quote): "" stands
// for one quote. Returns the position of the closing quote, or npos when the
// line ends first (the text then runs to the end).
size_t ReadQuoted(const std::string& line, size_t start, std::string* text) {
  size_t at = start;
  for (;;) {
    size_t quote = line.find('"', at);
    if (quote == std::string::npos) {
      text->append(line, at, std::string::npos);
      return std::string::npos;
    }
    text->append(line, at, quote - at);
    if (quote + 1 < line.size() && line[quote + 1] == '"') {
      *text += '"';
      at = quote + 2;
      continue;
    }
    return quote;
  }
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
    // The next switch mark, or a quote that opens an argument: a quoted
    // argument is one plain argument and opens no switch.
    size_t mark = cursor;
    while (mark < end && line[mark] != '-' && line[mark] != '/' &&
           !(line[mark] == '"' && (mark == cursor || line[mark - 1] == ' '))) {
      ++mark;
    }
    if (mark >= end) break;
    if (line[mark] == '"') {
      std::string skipped;
      size_t close = ReadQuoted(line, mark + 1, &skipped);
      if (close == std::string::npos) break;
      cursor = close + 1;
      continue;
    }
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
    const size_t value_start = stop + 1;
    if (line[value_start] == '"') {
      std::string value;
      size_t close = ReadQuoted(line, value_start + 1, &value);
      Store(name, std::move(value));
      if (close == std::string::npos) break;
      cursor = close + 1;
      continue;
    }
    size_t value_end = line.find(' ', value_start);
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
