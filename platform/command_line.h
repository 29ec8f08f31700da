#pragma once

#include <string>

namespace platform {

// One command-line text rebuilt from the program's arguments so that the
// installer's switch grammar (CommandLineParser) reads back exactly the
// switches given, whatever they hold: arguments joined by single spaces; a
// switch ("-name" or "/name", optionally ":value", a name without spaces)
// stays as it is unless its value holds a space or begins with a double
// quote, and then becomes -name:"value" with every '"' in the value doubled;
// every other argument (the program path first) is wrapped in double quotes,
// '"' doubled, whenever it holds a space, a quote, '-' or '/', so that it
// opens no switch.
std::string JoinCommandLine(int argc, const char* const* argv);

// The command line the installer's switch grammar reads for this process: on
// Windows the text the system holds (GetCommandLineW), which the grammar was
// made for and which argc/argv only approximate; elsewhere
// JoinCommandLine(argc, argv).
std::string ProcessCommandLine(int argc, const char* const* argv);

}  // namespace platform
