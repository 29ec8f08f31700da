#pragma once

#include <map>
#include <string>

// The installer's switch table: "-name" or "/name", optionally ":value" or
// ':"quoted value"' (in which "" stands for one '"'). A double-quoted text
// that begins an argument outside a switch is one plain argument and opens
// no switch. Names are stored with ASCII letters lower-cased and the first
// occurrence of a name wins; values keep their case.
class CommandLineParser {
 public:
  // Scans the whole command line, program path included. Always true.
  bool Parse(const std::string& commandLine);

  bool Has(const std::string& name) const;
  // The value stored for `name`, empty when absent.
  std::string Get(const std::string& name) const;
  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  void Store(const std::string& name, std::string value);

  std::map<std::string, std::string> entries_;
};
