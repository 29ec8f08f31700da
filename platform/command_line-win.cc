#include <windows.h>

#include "platform/command_line.h"
#include "platform/wide_text.h"

namespace platform {

std::string ProcessCommandLine(int, const char* const*) {
  // The runtime's argv has already undone the quoting by its own rules, which
  // read -dir:"C:\x\" as C:\x" ; the switch grammar was made for the raw text.
  const wchar_t* line = ::GetCommandLineW();
  return line == nullptr ? std::string() : WideToUtf8(line);
}

}  // namespace platform
