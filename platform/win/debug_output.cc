#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/wide_text.h"

namespace platform {

// The debugger's channel always carries the text, as on Windows any program's
// diagnostics do; stderr only under PELORA_DEBUG, as on the other systems.
void WriteDebugOutput(std::string_view text) {
  if (text.empty()) return;
  const std::wstring wide = Utf8ToWide(text);
  if (!wide.empty()) {
    ::OutputDebugStringW(wide.c_str());
  } else {
    ::OutputDebugStringA(std::string(text).c_str());
  }
  if (DebugOutputEnabled()) WriteAll(_fileno(stderr), text);
}

}  // namespace platform
