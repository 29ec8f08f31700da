#include <windows.h>

#include "platform/command_line.h"
#include "platform/program_arguments.h"
#include "platform/wide_text.h"

namespace platform {

std::string ProcessCommandLine(int argc, const char* const* argv) {
  // The runtime's argv undoes the quoting by its own rules, which read
  // -dir:"C:\x\" as C:\x" ; the raw text keeps what those rules would lose.
  const wchar_t* line = ::GetCommandLineW();
  if (line == nullptr) return {};
  return CommandLineForGrammar(WideToUtf8(line), ProgramArguments(argc, argv));
}

}  // namespace platform
