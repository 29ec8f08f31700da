#include <windows.h>
// Needs windows.h first.
#include <shellapi.h>

#include "platform/program_arguments.h"
#include "platform/wide_text.h"

namespace platform {

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) {
    // Without the wide line, main's own arguments are better than none.
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
      arguments.emplace_back(argv[i]);
    }
    return arguments;
  }
  for (int i = 0; i < count; ++i) {
    // An argument that is no valid UTF-16 (a lone surrogate) stays empty,
    // and the parser refuses it rather than guessing.
    arguments.push_back(WideToUtf8(wide[i]));
  }
  ::LocalFree(wide);
  return arguments;
}

std::string ProgramCommandLine(int, const char* const*) {
  return WideToUtf8(::GetCommandLineW());
}

}  // namespace platform
