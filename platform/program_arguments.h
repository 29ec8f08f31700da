#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments as UTF-8, the program's name first. `argc` and
// `argv` are main's; on Windows they are in the ANSI code page, which cannot
// hold every name, so the wide command line is read and split instead.
std::vector<std::string> ProgramArguments(int argc, const char* const* argv);

// The command line as the system handed it to the program, in UTF-8: on
// Windows the one text of GetCommandLineW that the program splits itself;
// elsewhere, where a program gets its arguments apart, those arguments
// joined by single spaces.
std::string ProgramCommandLine(int argc, const char* const* argv);

}  // namespace platform
