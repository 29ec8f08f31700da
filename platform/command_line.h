#pragma once

#include <string>

namespace platform {

// One command-line text rebuilt from the program's arguments, in the form the
// installer's switch grammar reads: arguments joined by single spaces; a switch
// whose value holds a space becomes -name:"value"; any other argument holding a
// space is wrapped in double quotes as a whole.
std::string JoinCommandLine(int argc, const char* const* argv);

}  // namespace platform
