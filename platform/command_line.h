#pragma once

#include <string>
#include <vector>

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

// What the switch grammar reads for a Windows command line `raw` that the C
// runtime splits into `arguments`: `raw` itself when it holds a quote the
// runtime takes as escaped (an odd run of backslashes before it, as in
// -dir:"C:\x\" typed in cmd), which only the grammar reads as meant;
// otherwise the arguments joined (JoinCommandLine), so that a switch quoted
// whole, as PowerShell and the C runtime's callers write it
// ("-dir:C:\my apps\\"), is read as the switch it is.
std::string CommandLineForGrammar(const std::string& raw,
                                  const std::vector<std::string>& arguments);

}  // namespace platform
